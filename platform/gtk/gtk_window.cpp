// A GTK window whose whole client area is one web view.
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/normal_rectangle.h"
#include "platform/core/window.h"
#include "platform/core/zoom.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/navigation_gate.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform::gtk {
namespace {

class GtkHostWindow final : public BackendWindow,
                            public std::enable_shared_from_this<GtkHostWindow> {
 public:
  GtkHostWindow(WindowSpec spec, WindowCallbacks callbacks)
      : spec_(std::move(spec)), callbacks_(std::move(callbacks)) {}
  ~GtkHostWindow() override;

  void build(App& app, WebKitWebContext* context, GtkWindow* parent);
  GtkWindow* gtk_window() const { return window_; }

  void present_initially() override;
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void focus() override { gtk_window_present(window_); }
  void navigate(const web::Url& url) override {
    webkit_web_view_load_uri(view_, url.href().c_str());
  }
  PhysicalPlacement placement() const override;
  void apply_placement(const PhysicalPlacement& placement) override;
  bool alive() const override { return alive_; }
  std::optional<NormalRectangle> normal_rectangle() const override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static void on_web_view_close(WebKitWebView*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  void close();
  // Every handler that gets `this` goes through here, and is disconnected when the window is
  // destroyed or this object goes, whichever comes first.
  void connect(gpointer instance, const char* signal, GCallback callback);
  void disconnect_all();
  bool away_from_normal() const;
  bool fills_a_monitor() const;
  bool frame_pending() const;
  void move_to_normal();
  bool settling_at_normal();
  void zoom(ZoomStep step);
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  WindowSpec spec_;
  WindowCallbacks callbacks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<NavigationGate> gate_;
  std::atomic<bool> alive_{true};
  bool presented_ = false;
  bool fullscreen_ = false;
  // Shown maximized or full screen: the window manager has not seen the normal rectangle yet.
  bool first_normal_pending_ = false;
  // Back from that state: moves left to put the frame at the normal rectangle, and configure
  // events left to wait for the window manager's frame.
  int settle_moves_ = 0, settle_events_ = 0;
  std::vector<std::pair<GObject*, gulong>> handlers_;  // each object referenced while connected
  // Until the window is first shown: where and how it will appear (logical pixels).
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  // The last rectangle at which the window was neither maximized nor full screen (logical).
  GdkRectangle normal_{0, 0, 0, 0};
  bool want_visible_ = true, want_maximized_ = false, want_fullscreen_ = false;
};

int logical(double value) { return static_cast<int>(std::lround(value)); }

// False where windows cannot be placed and their position is not told (Wayland).
bool display_places_windows() {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return false;
#endif
  return true;
}

bool contains(const GdkRectangle& outer, const GdkRectangle& inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         outer.x + outer.width >= inner.x + inner.width &&
         outer.y + outer.height >= inner.y + inner.height;
}

GdkRGBA to_rgba(const Color& color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

void set_window_background(GtkWindow* window, const Color& color) {
  char css[128];
  g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }",
             unsigned{color.r}, unsigned{color.g}, unsigned{color.b}, color.a / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

GdkRectangle primary_workarea() {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void GtkHostWindow::build(App&, WebKitWebContext* context, GtkWindow* parent) {
  const WindowDefinition& def = spec_.definition;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));

  WebKitSettings* settings = webkit_settings_new();
  if (spec_.user_agent) webkit_settings_set_user_agent(settings, spec_.user_agent->c_str());
  if (def.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (def.javascriptDisabled) webkit_settings_set_enable_javascript(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const PageInitScript& script : spec_.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.text.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Window fields.
  gtk_window_set_title(window_, def.title.c_str());
  width_ = std::max(1, logical(def.width));
  height_ = std::max(1, logical(def.height));
  if (def.preventOverflow) {
    GdkRectangle area = primary_workarea();
    int margin_w = 0, margin_h = 0;
    if (const auto* margin = std::get_if<PreventOverflowMargin>(&*def.preventOverflow)) {
      margin_w = margin->width;
      margin_h = margin->height;
    }
    bool on =
        !std::holds_alternative<bool>(*def.preventOverflow) || std::get<bool>(*def.preventOverflow);
    if (on && area.width > 0) {
      width_ = std::max(1, std::min(width_, area.width - margin_w));
      height_ = std::max(1, std::min(height_, area.height - margin_h));
    }
  }
  gtk_window_set_default_size(window_, width_, height_);
  if (def.minWidth || def.minHeight || def.maxWidth || def.maxHeight) {
    GdkGeometry hints{};
    int mask = 0;
    if (def.minWidth || def.minHeight) {
      hints.min_width = def.minWidth ? logical(*def.minWidth) : -1;
      hints.min_height = def.minHeight ? logical(*def.minHeight) : -1;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.maxWidth || def.maxHeight) {
      constexpr int unlimited = std::numeric_limits<short>::max();
      hints.max_width = def.maxWidth ? logical(*def.maxWidth) : unlimited;
      hints.max_height = def.maxHeight ? logical(*def.maxHeight) : unlimited;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  if (def.center) {
    GdkRectangle area = primary_workarea();
    x_ = area.x + (area.width - width_) / 2;
    y_ = area.y + (area.height - height_) / 2;
    gtk_window_move(window_, x_, y_);
  } else if (def.x && def.y) {
    x_ = logical(*def.x);
    y_ = logical(*def.y);
    gtk_window_move(window_, x_, y_);
  }
  if (!def.resizable) {
    gtk_window_set_resizable(window_, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  }
  gtk_window_set_decorated(window_, def.decorations);
  gtk_window_set_deletable(window_, def.closable);
  gtk_window_set_accept_focus(window_, def.focusable);
  gtk_window_set_focus_on_map(window_, def.focus && def.focusable);
  gtk_window_set_keep_above(window_, def.alwaysOnTop);
  gtk_window_set_keep_below(window_, def.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(window_, def.skipTaskbar);
  if (def.visibleOnAllWorkspaces) gtk_window_stick(window_);
  if (def.windowClassname) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(window_, def.windowClassname->c_str(), def.windowClassname->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (parent != nullptr) gtk_window_set_transient_for(window_, parent);
  if (def.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *def.theme == Theme::Dark ? TRUE : FALSE, nullptr);
  }
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
  }
  if (def.backgroundColor) {
    set_window_background(window_, *def.backgroundColor);
    GdkRGBA rgba = to_rgba(*def.backgroundColor);
    webkit_web_view_set_background_color(view_, &rgba);
  } else if (def.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (!def.dragDropEnabled) gtk_drag_dest_unset(GTK_WIDGET(view_));
  if (!def.maximizable || !def.minimizable) {
    // The window manager's functions are set once the native window exists.
    connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
              auto* self = static_cast<GtkHostWindow*>(data);
              int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
              if (self->spec_.definition.resizable) functions |= GDK_FUNC_RESIZE;
              if (self->spec_.definition.minimizable) functions |= GDK_FUNC_MINIMIZE;
              if (self->spec_.definition.maximizable) functions |= GDK_FUNC_MAXIMIZE;
              gdk_window_set_functions(gtk_widget_get_window(widget),
                                       static_cast<GdkWMFunction>(functions));
            }));
  }
  want_visible_ = def.visible;
  want_maximized_ = def.maximized;
  want_fullscreen_ = def.fullscreen;

  normal_ = GdkRectangle{x_, y_, width_, height_};
  connect(window_, "delete-event", G_CALLBACK(on_delete));
  connect(window_, "destroy", G_CALLBACK(on_destroy));
  connect(window_, "window-state-event", G_CALLBACK(on_window_state));
  connect(window_, "configure-event", G_CALLBACK(on_configure));
  connect(view_, "close", G_CALLBACK(on_web_view_close));
  connect(view_, "create", G_CALLBACK(on_create));
  if (spec_.zoom_hotkeys) {
    connect(window_, "key-press-event", G_CALLBACK(on_key));
    connect(view_, "scroll-event", G_CALLBACK(on_scroll));
  }
  gate_ = std::make_unique<NavigationGate>(view_, callbacks_.decide_navigation);

  // Start loading at once; the window appears when present_initially() runs.
  webkit_web_view_load_uri(view_, window_start_address(def.url).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
}

GtkHostWindow::~GtkHostWindow() {
  disconnect_all();
  gate_.reset();
}

void GtkHostWindow::connect(gpointer instance, const char* signal, GCallback callback) {
  const gulong id = g_signal_connect(instance, signal, callback, this);
  if (id != 0) handlers_.emplace_back(G_OBJECT(g_object_ref(instance)), id);
}

void GtkHostWindow::disconnect_all() {
  for (auto& [instance, id] : handlers_) {
    if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    g_object_unref(instance);
  }
  handlers_.clear();
}

bool GtkHostWindow::away_from_normal() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return want_maximized_ || want_fullscreen_;
  const GdkWindowState state = gdk_window_get_state(native);
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

// Maximized or full screen by its geometry: the frame covers a monitor's work area. Some window
// managers send the configure event of that size before they set the state.
bool GtkHostWindow::fills_a_monitor() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return false;
  GdkRectangle frame{0, 0, 0, 0};
  gdk_window_get_frame_extents(native, &frame);
  GdkDisplay* display = gdk_window_get_display(native);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle area{0, 0, 0, 0};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    if (area.width > 0 && area.height > 0 && contains(frame, area)) return true;
  }
  return false;
}

// True while the window manager frames a decorated window with a frame of no size: it has left a
// state without decorations and does not show its frame yet, so the frame's corner is not known.
bool GtkHostWindow::frame_pending() const {
  if (!gtk_window_get_decorated(window_)) return false;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_WINDOW(native) ||
      !gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(native),
                                           gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))) {
    return false;
  }
  GdkRectangle frame{0, 0, 0, 0};
  gdk_window_get_frame_extents(native, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(native, &x, &y);
  return frame.x == x && frame.y == y;
#else
  (void)native;
  return false;
#endif
}

void GtkHostWindow::move_to_normal() {
  // Through GDK: gtk_window_move() skips the place it asked for first.
  gdk_window_move(gtk_widget_get_window(GTK_WIDGET(window_)), normal_.x, normal_.y);
  gtk_window_resize(window_, normal_.width, normal_.height);
}

// After the first return from maximized or full screen: false once the frame stands at the
// normal rectangle; until then each configure event that shows it elsewhere moves it there again.
// Window managers differ in where they put such a window (its frame counted twice, or the title
// bar taken from the size), and some add the frame only after the state has changed.
bool GtkHostWindow::settling_at_normal() {
  if (settle_events_ == 0) return false;
  --settle_events_;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  if (x == normal_.x && y == normal_.y) {
    if (!frame_pending()) settle_events_ = 0;
  } else if (settle_moves_ > 0) {
    --settle_moves_;
    move_to_normal();
  } else {
    settle_events_ = 0;
  }
  return settle_events_ > 0;
}

std::optional<NormalRectangle> GtkHostWindow::normal_rectangle() const {
  if (!alive_ || normal_.width <= 0 || normal_.height <= 0) return std::nullopt;
  const int factor = scale();
  return NormalRectangle{normal_.x * factor, normal_.y * factor,
                         static_cast<std::uint32_t>(normal_.width * factor),
                         static_cast<std::uint32_t>(normal_.height * factor)};
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if (!self->presented_ || self->first_normal_pending_ || self->away_from_normal() ||
      self->fills_a_monitor()) {
    return FALSE;
  }
  if (self->settling_at_normal()) return FALSE;  // may move the window again
  // The size the window manager gave it; the position where its frame is now.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(self->window_, &x, &y);
  gtk_window_get_size(self->window_, &width, &height);
  self->normal_ = GdkRectangle{x, y, width, height};
  return FALSE;
}

void GtkHostWindow::present_initially() {
  presented_ = true;
  first_normal_pending_ = want_maximized_ || want_fullscreen_;
  if (want_maximized_) gtk_window_maximize(window_);
  if (want_fullscreen_) gtk_window_fullscreen(window_);
  if (!want_visible_) return;
  if (spec_.definition.focus) {
    gtk_window_present(window_);
  } else {
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

PhysicalPlacement GtkHostWindow::placement() const {
  PhysicalPlacement p;
  const int factor = scale();
  p.decorated = gtk_window_get_decorated(window_);
  if (!presented_) {
    p.x = x_ * factor;
    p.y = y_ * factor;
    p.width = static_cast<std::uint32_t>(width_ * factor);
    p.height = static_cast<std::uint32_t>(height_ * factor);
    p.maximized = want_maximized_;
    p.fullscreen = want_fullscreen_;
    p.visible = want_visible_;
    return p;
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  p.x = x * factor;
  p.y = y * factor;
  p.width = static_cast<std::uint32_t>(std::max(0, width) * factor);
  p.height = static_cast<std::uint32_t>(std::max(0, height) * factor);
  p.maximized = gtk_window_is_maximized(window_);
  p.fullscreen = fullscreen_;
  p.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  p.position_known = display_places_windows();
  return p;
}

void GtkHostWindow::apply_placement(const PhysicalPlacement& p) {
  const int factor = scale();
  const int x = p.x / factor, y = p.y / factor;
  const int width = std::max(1, static_cast<int>(p.width) / factor);
  const int height = std::max(1, static_cast<int>(p.height) / factor);
  gtk_window_set_decorated(window_, p.decorated);
  if (!presented_) {
    if (x != x_ || y != y_) {
      x_ = x;
      y_ = y;
      gtk_window_move(window_, x, y);
    }
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      gtk_window_resize(window_, width, height);
    }
    want_maximized_ = p.maximized;
    want_fullscreen_ = p.fullscreen;
    want_visible_ = p.visible;
    // A maximized or full-screen window is placed here first: its normal rectangle.
    normal_ = GdkRectangle{x_, y_, width_, height_};
    return;
  }
  if (!p.maximized && gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  if (!p.fullscreen && fullscreen_) gtk_window_unfullscreen(window_);
  gtk_window_move(window_, x, y);
  gtk_window_resize(window_, width, height);
  if (p.maximized) gtk_window_maximize(window_);
  if (p.fullscreen) gtk_window_fullscreen(window_);
  if (p.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
  } else {
    gtk_widget_hide(GTK_WIDGET(window_));
  }
}

void GtkHostWindow::close() {
  if (!alive_) return;
  auto keep = shared_from_this();  // the core may drop its last handle while this runs
  if (callbacks_.closing) callbacks_.closing();
  gtk_widget_destroy(GTK_WIDGET(window_));
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkHostWindow*>(self)->close();
  return TRUE;
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  self->alive_ = false;
  self->gate_.reset();
  self->disconnect_all();
}

void GtkHostWindow::on_web_view_close(WebKitWebView*, gpointer self) {
  static_cast<GtkHostWindow*>(self)->close();
}

gboolean GtkHostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  const GdkWindowState state = event->new_window_state;
  self->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  constexpr auto away = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if (self->first_normal_pending_ && (state & (away | GDK_WINDOW_STATE_WITHDRAWN)) == 0) {
    // Back from the state it was shown in: put it at its normal rectangle.
    self->first_normal_pending_ = false;
    self->move_to_normal();
    if (display_places_windows()) {
      self->settle_moves_ = 3;
      self->settle_events_ = 8;
    }
  }
  return FALSE;
}

void GtkHostWindow::zoom(ZoomStep step) {
  webkit_web_view_set_zoom_level(view_,
                                 next_zoom_level(webkit_web_view_get_zoom_level(view_), step));
}

gboolean GtkHostWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if ((modifiers & GDK_CONTROL_MASK) == 0 || (modifiers & GDK_MOD1_MASK) != 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      self->zoom(ZoomStep::In);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      self->zoom(ZoomStep::Out);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      self->zoom(ZoomStep::Reset);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkHostWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = -1;
      break;
    case GDK_SCROLL_DOWN:
      delta = 1;
      break;
    case GDK_SCROLL_SMOOTH:
      delta = event->delta_y;
      break;
    default:
      return TRUE;
  }
  if (delta < 0) self->zoom(ZoomStep::In);
  if (delta > 0) self->zoom(ZoomStep::Out);
  return TRUE;
}

}  // namespace

web::Result<std::shared_ptr<BackendWindow>> create_gtk_window(App& app, WebKitWebContext* context,
                                                              WindowSpec spec,
                                                              BackendWindow* parent,
                                                              WindowCallbacks callbacks) {
  auto window = std::make_shared<GtkHostWindow>(std::move(spec), std::move(callbacks));
  GtkWindow* parent_window = nullptr;
  if (auto* gtk_parent = dynamic_cast<GtkHostWindow*>(parent))
    parent_window = gtk_parent->gtk_window();
  window->build(app, context, parent_window);
  return std::shared_ptr<BackendWindow>(window);
}

}  // namespace platform::gtk
