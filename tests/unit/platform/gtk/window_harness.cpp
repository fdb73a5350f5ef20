// A small program that runs the platform with one window, for checks under a display.
//   window_harness --url URL [--refuse-origin ORIGIN] [--zoom-hotkeys]
// Prints one line per asked navigation ("navigation <allowed|refused> URL"), per finished load and
// per zoom change, "closing main" when the window closes and "exit" after the exit steps. The
// window stays until it is closed (tests/unit/platform/gtk/window_under_display_test.py).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/core/app.h"
#include "platform/core/assets.h"
#include "platform/core/facility.h"
#include "platform/core/window.h"
#if QUARLO_HARNESS_ASSETS
#include "platform/core/assets.h"
#endif

namespace {

// The defaults are a small inline page, no refused origin and the zoom keys off.
struct Options {
  std::string url = "data:text/html,<title>harness</title>";
  std::string refuse_origin;
  bool zoom_hotkeys = false;
};

// Prints a line when each window is created, when one starts closing and at exit. Each line is
// flushed, so a process reading the pipe sees it at once.
class Recorder final : public platform::Facility {
 public:
  std::string_view name() const override { return "harness"; }
  quarlo::Result<void> initialize(platform::App&) override { return {}; }
  void on_window_created(const platform::HostWindow& window) override {
    std::printf("created %s\n", window.label().c_str());
    std::fflush(stdout);
  }
  void on_window_closing(const platform::HostWindow& window) override {
    std::printf("closing %s\n", window.label().c_str());
    std::fflush(stdout);
  }
  void on_exit(platform::App&) override {
    std::printf("exit\n");
    std::fflush(stdout);
  }
};

// Only finished loads are printed. A title still missing then prints as empty.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* title = webkit_web_view_get_title(view);
  std::printf("loaded %s title=%s\n", webkit_web_view_get_uri(view), title ? title : "");
  std::fflush(stdout);
}

// The title comes from the web process on its own, possibly after the load has finished.
void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  std::printf("title %s\n", title ? title : "");
  std::fflush(stdout);
}

// Prints the zoom level with two decimals on each change of the zoom-level property.
void on_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
  std::printf("zoom %.2f\n", webkit_web_view_get_zoom_level(view));
  std::fflush(stdout);
}

// Reports the loads and zoom changes of the web view of every window.
void watch_web_views() {
  // Only windows that exist now are watched, so this must run after the window is built. Only the
  // list is freed, not the windows in it.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // Takes each toplevel as a GtkBin. Only a web view that is its direct child is watched.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      g_signal_connect(child, "load-changed", G_CALLBACK(on_load_changed), nullptr);
      g_signal_connect(child, "notify::zoom-level", G_CALLBACK(on_zoom), nullptr);
      g_signal_connect(child, "notify::title", G_CALLBACK(on_title), nullptr);
    }
  }
  g_list_free(windows);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Unknown arguments are skipped. A flag given last without its value gets an empty string.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--url")
      options.url = next();
    else if (arg == "--refuse-origin")
      options.refuse_origin = next();
    else if (arg == "--zoom-hotkeys")
      options.zoom_hotkeys = true;
  }

  platform::AppContext context;
  context.config.identifier = "org.quarlo.harness";
  context.asset_table = platform::embedded_asset_table();
  platform::AppBuilder builder = platform::default_app_builder();
  builder.register_plugin(std::make_unique<Recorder>());
  // The options are captured by value, because the hook runs later, inside run_app.
  builder.set_setup_hook([options](platform::App& app) -> quarlo::Result<void> {
    platform::WindowDefinition definition;
    definition.title = "Quarlo® (Harness)";
    definition.width = 800;
    definition.height = 600;
    definition.minWidth = 400;
    definition.minHeight = 300;
    definition.center = true;
    definition.theme = platform::Theme::Dark;
    definition.backgroundColor = platform::Color{0x12, 0x12, 0x12, 0xff};
    definition.url = platform::window_url_from_text(options.url);
    auto builder = platform::window_builder_from_config(app, std::move(definition));
    if (!builder) return builder.error();
    builder->set_user_agent("QuarloHarness/1");
    builder->enable_zoom_hotkeys(options.zoom_hotkeys);
    builder->add_init_script({"window.__harness = 'ready';", true});
    std::string refuse = options.refuse_origin;
    builder->set_navigation_handler([refuse](const web::Url& target) {
      // With no refused origin every navigation is allowed. Otherwise a target is refused only
      // when its origin equals the given text exactly.
      bool allowed = refuse.empty() || target.origin() != refuse;
      std::printf("navigation %s %s\n", allowed ? "allowed" : "refused", target.href().c_str());
      std::fflush(stdout);
      return allowed;
    });
    auto window = platform::build_window(std::move(builder).value());
    if (!window) return window.error();
    // Called after build_window, so the new web view is already among the toplevels.
    watch_web_views();
    return {};
  });
  // Every return from run_app is treated as a failure: its error text goes to stderr and the exit
  // status is 1.
  auto result = platform::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "run_app failed: %s\n", result.error_text().c_str());
  return 1;
}
