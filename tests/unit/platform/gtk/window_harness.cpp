// A small program that runs the platform with one window, for checks under a display.
//   window_harness --url URL [--refuse-origin ORIGIN] [--close-after MS] [--zoom-hotkeys]
// Prints one line per asked navigation ("navigation <allowed|refused> URL") and "closing" when the
// window closes; the window is closed after MS milliseconds through its close request.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/assets.h"

namespace {

struct Options {
  std::string url = "data:text/html,<title>harness</title>";
  std::string refuse_origin;
  int close_after_ms = -1;
  bool zoom_hotkeys = false;
};

class Recorder final : public platform::Plugin {
 public:
  std::string_view name() const override { return "harness"; }
  web::Result<void> initialize(platform::App&) override { return {}; }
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

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* title = webkit_web_view_get_title(view);
  std::printf("loaded %s title=%s\n", webkit_web_view_get_uri(view), title ? title : "");
  std::fflush(stdout);
}

void on_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
  std::printf("zoom %.2f\n", webkit_web_view_get_zoom_level(view));
  std::fflush(stdout);
}

// Reports the loads and zoom changes of the web view of every window.
void watch_web_views() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      g_signal_connect(child, "load-changed", G_CALLBACK(on_load_changed), nullptr);
      g_signal_connect(child, "notify::zoom-level", G_CALLBACK(on_zoom), nullptr);
    }
  }
  g_list_free(windows);
}

gboolean close_windows(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
  }
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--url")
      options.url = next();
    else if (arg == "--refuse-origin")
      options.refuse_origin = next();
    else if (arg == "--close-after")
      options.close_after_ms = std::atoi(next().c_str());
    else if (arg == "--zoom-hotkeys")
      options.zoom_hotkeys = true;
  }

  platform::AppContext context;
  context.config.identifier = "org.quarlo.harness";
  context.asset_table = platform::embedded_asset_table();
  platform::AppBuilder builder = platform::default_app_builder();
  builder.register_plugin(std::make_unique<Recorder>());
  builder.set_setup_hook([options](platform::App& app) -> web::Result<void> {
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
      bool allowed = refuse.empty() || target.origin() != refuse;
      std::printf("navigation %s %s\n", allowed ? "allowed" : "refused", target.href().c_str());
      std::fflush(stdout);
      return allowed;
    });
    auto window = platform::build_window(std::move(builder).value());
    if (!window) return window.error();
    watch_web_views();
    if (options.close_after_ms >= 0) {
      g_timeout_add(static_cast<guint>(options.close_after_ms), close_windows, nullptr);
    }
    return {};
  });
  auto result = platform::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "run_app failed: %s\n", result.error_text().c_str());
  return 1;
}
