// The GTK event loop.
#include "platform/gtk/gtk_backend.h"

#include <cerrno>
#include <csignal>

#include "platform/core/app.h"
#include "platform/core/window.h"
#include "platform/gtk/navigation_gate.h"

namespace platform {
namespace gtk {
namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

quarlo::Result<void> GtkBackend::init(const AppContext& context) {
  // A closed pipe (standard error, a child's input) is an error of the write, not the end of
  // the program. Children get the default disposition back when they are spawned.
  std::signal(SIGPIPE, SIG_IGN);
  // The desktop ties a window to its desktop entry and icon by the application identifier: it
  // is the Wayland app id and both parts of the X11 class (GTK takes them from the program's
  // name and class). The readable name is the product's.
  const std::string& identifier = context.config.identifier;
  const char* program = identifier.empty() ? program_invocation_short_name : identifier.c_str();
  g_set_prgname(program);
  if (context.config.product_name) g_set_application_name(context.config.product_name->c_str());
  if (!gtk_init_check(nullptr, nullptr)) return quarlo::make_error("cannot open the display");
  // After the toolkit's start, which derives a class of its own from the program's name.
  gdk_set_program_class(program);
  // Without the navigation gate's web-process side no page is shown: top-level requests would
  // leave unasked.
  if (auto gate = prepare_navigation_extension(); !gate) return gate.error();
  running_ = true;
  return {};
}

void GtkBackend::run(std::function<void()> ready) {
  // At the loop's first event, before anything else the loop would handle.
  auto* first = new Posted{std::move(ready)};
  g_idle_add_full(G_PRIORITY_HIGH, run_posted, first, free_posted);
  gtk_main();
  running_ = false;
  close_navigation_channel();
}

void GtkBackend::quit() { gtk_main_quit(); }

bool GtkBackend::post(std::function<void()> fn) {
  if (!running_) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
  return true;
}

quarlo::Result<std::shared_ptr<BackendWindow>> GtkBackend::create_window(
    App& app, WindowSpec spec, BackendWindow* parent, WindowCallbacks callbacks) {
  const AppContext& context = app.context();
  if (!icon_set_) {
    icon_set_ = true;
    // The icon theme's icon of the application, at each size the theme has, else the built-in
    // image.
    const std::string& icon_name = context.config.identifier;
    const auto& icon = context.default_window_icon;
    if (!icon_name.empty() &&
        gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
      gtk_window_set_default_icon_name(icon_name.c_str());
    } else if (icon && icon->width > 0 && icon->height > 0 &&
               icon->pixels.size() == std::size_t{icon->width} * icon->height * 4) {
      GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
          bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
          static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }
  }
  if (!contexts_) contexts_ = std::make_unique<WebContexts>(app.impl().self);
  WebKitWebContext* web_context = contexts_->for_definition(context, spec.definition);
  return create_gtk_window(app, web_context, std::move(spec), parent, std::move(callbacks));
}

std::vector<MonitorArea> GtkBackend::monitors() {
  std::vector<MonitorArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return areas;
  int count = gdk_display_get_n_monitors(display);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    areas.push_back(
        MonitorArea{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                    static_cast<std::uint32_t>(area.height * scale), monitor == primary});
  }
  return areas;
}

}  // namespace gtk

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace platform
