// A GTK window whose whole client area is one web view: its build and its life.
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_window_private.h"

namespace platform::gtk {
namespace {

int logical(double value) { return static_cast<int>(std::lround(value)); }

// GDK wants each channel from 0.0 to 1.0: a channel of 128 becomes about 0.502, one of 255 becomes
// 1.0.
GdkRGBA to_rgba(const Color& color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// The alpha goes into the CSS with four decimals: an alpha of 51 is written as 0.2000.
void set_window_background(GtkWindow* window, const Color& color) {
  char css[128];
  g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }",
             unsigned{color.r}, unsigned{color.g}, unsigned{color.b}, color.a / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // At application priority the rule wins over the theme's window background. The local reference
  // on the provider is dropped once the style context has it.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The primary monitor, else the first monitor, else a rectangle of zeros. Callers treat a zero
// width as no work area.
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

}  // namespace

void GtkHostWindow::build(WebKitWebContext* context, GtkWindow* parent) {
  const WindowDefinition& def = spec_.definition;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  create_web_view(context);
  gtk_window_set_title(window_, def.title.c_str());
  // Sizing comes before positioning because centring reads width_ and height_.
  size_window();
  position_window();
  // After create_web_view, because a window that cannot be resized pins the view's size request,
  // and set_appearance sets the view's background.
  set_window_fields(parent);
  set_appearance();
  if (!def.maximizable || !def.minimizable) limit_window_functions();
  want_visible_ = def.visible;
  want_maximized_ = def.maximized;
  want_fullscreen_ = def.fullscreen;
  // The normal rectangle starts as the requested placement; on_configure replaces it once the
  // window has been presented.
  normal_ = GdkRectangle{x_, y_, width_, height_};
  connect_signals();

  // Start loading at once; the window appears when present_initially() runs.
  webkit_web_view_load_uri(view_, window_start_address(def.url).c_str());
  // Only the view is shown here; the top-level window stays hidden.
  gtk_widget_show(GTK_WIDGET(view_));
}

// The web view with its settings and page scripts, as the window's only child.
void GtkHostWindow::create_web_view(WebKitWebContext* context) {
  const WindowDefinition& def = spec_.definition;
  WebKitSettings* settings = webkit_settings_new();
  if (spec_.user_agent) webkit_settings_set_user_agent(settings, spec_.user_agent->c_str());
  // devtools is optional, and an absent value leaves the developer extras off.
  if (def.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (def.javascriptDisabled) webkit_settings_set_enable_javascript(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Each init script runs at document start, in the top frame only or in every frame, as the
  // script asks.
  for (const PageInitScript& script : spec_.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.text.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // The context, settings and content manager go in as construction properties. The view keeps
  // what it needs, so the local references are dropped right after.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// The default size (kept inside the primary work area if the definition asks so) and the
// size limits.
void GtkHostWindow::size_window() {
  const WindowDefinition& def = spec_.definition;
  // Never below 1: a width of 0.4 rounds to 0 and becomes 1.
  width_ = std::max(1, logical(def.width));
  height_ = std::max(1, logical(def.height));
  if (def.preventOverflow) {
    GdkRectangle area = primary_workarea();
    int margin_w = 0, margin_h = 0;
    // preventOverflow holds either a bool or a margin. A margin means it is on; a bool means it is
    // on only when true.
    if (const auto* margin = std::get_if<PreventOverflowMargin>(&*def.preventOverflow)) {
      margin_w = margin->width;
      margin_h = margin->height;
    }
    bool on =
        !std::holds_alternative<bool>(*def.preventOverflow) || std::get<bool>(*def.preventOverflow);
    // A work area of width 0 leaves the size as defined. Example: width 1400, area 1366, margin 40
    // gives 1326.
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
      // Only one side may be given; the other is set to -1.
      hints.min_width = def.minWidth ? logical(*def.minWidth) : -1;
      hints.min_height = def.minHeight ? logical(*def.minHeight) : -1;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.maxWidth || def.maxHeight) {
      // A maximum on one side only leaves the other side at 32767, the largest short.
      constexpr int unlimited = std::numeric_limits<short>::max();
      hints.max_width = def.maxWidth ? logical(*def.maxWidth) : unlimited;
      hints.max_height = def.maxHeight ? logical(*def.maxHeight) : unlimited;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
}

// Centred in the primary work area, or at the definition's position; otherwise where the window
// manager puts it.
void GtkHostWindow::position_window() {
  const WindowDefinition& def = spec_.definition;
  // Integer centring: an area at x 0 and 1920 wide, with width_ 800, gives x_ = 560.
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
}

// What the window manager is told about the window: resizing, frame, focus, stacking, taskbar,
// workspaces, class and parent.
void GtkHostWindow::set_window_fields(GtkWindow* parent) {
  const WindowDefinition& def = spec_.definition;
  if (!def.resizable) {
    gtk_window_set_resizable(window_, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  }
  gtk_window_set_decorated(window_, def.decorations);
  gtk_window_set_deletable(window_, def.closable);
  gtk_window_set_accept_focus(window_, def.focusable);
  // Focus when mapped only if the window asks for focus and can take it.
  gtk_window_set_focus_on_map(window_, def.focus && def.focusable);
  gtk_window_set_keep_above(window_, def.alwaysOnTop);
  gtk_window_set_keep_below(window_, def.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(window_, def.skipTaskbar);
  if (def.visibleOnAllWorkspaces) gtk_window_stick(window_);
  if (def.windowClassname) {
    // The call is deprecated, so the warning is silenced around it. The name and the class both
    // get the same string.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(window_, def.windowClassname->c_str(), def.windowClassname->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (parent != nullptr) gtk_window_set_transient_for(window_, parent);
}

// Theme, transparency, background colour and dropping onto the view.
void GtkHostWindow::set_appearance() {
  const WindowDefinition& def = spec_.definition;
  // This is the default GtkSettings, shared by the whole process, so the preference reaches every
  // window.
  if (def.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *def.theme == Theme::Dark ? TRUE : FALSE, nullptr);
  }
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    // Without an RGBA visual the window stays opaque, and it is not made app-paintable.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
  }
  // The colour is used twice, as the window's CSS background and as the view's own. A transparent
  // window with no colour gets a fully clear view.
  if (def.backgroundColor) {
    set_window_background(window_, *def.backgroundColor);
    GdkRGBA rgba = to_rgba(*def.backgroundColor);
    webkit_web_view_set_background_color(view_, &rgba);
  } else if (def.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (!def.dragDropEnabled) gtk_drag_dest_unset(GTK_WIDGET(view_));
}

// Without maximize or minimize: the window manager's functions are set once the native window
// exists.
void GtkHostWindow::limit_window_functions() {
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
  // Through connect(), data is this. Moving and closing are always allowed; the other functions
  // follow the definition.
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

void GtkHostWindow::connect_signals() {
  // Every handler goes through connect(), so disconnect_all() removes all of them, at destroy or
  // at destruction.
  connect(window_, "delete-event", G_CALLBACK(on_delete));
  connect(window_, "destroy", G_CALLBACK(on_destroy));
  connect(window_, "window-state-event", G_CALLBACK(on_window_state));
  connect(window_, "configure-event", G_CALLBACK(on_configure));
  connect(view_, "close", G_CALLBACK(on_web_view_close));
  connect(view_, "create", G_CALLBACK(on_create));
  // The key and wheel handlers are connected only when zoom_hotkeys is set.
  if (spec_.zoom_hotkeys) {
    connect(window_, "key-press-event", G_CALLBACK(on_key));
    connect(view_, "scroll-event", G_CALLBACK(on_scroll));
  }
  // The gate is given the view and the core's decide_navigation callback.
  gate_ = std::make_unique<NavigationGate>(view_, callbacks_.decide_navigation);
  // After the gate's: a refused navigation ends there.
  connect(view_, "load-failed", G_CALLBACK(on_load_failed));
  connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
}

GtkHostWindow::~GtkHostWindow() {
  // Handlers go first, so no signal reaches a half-destroyed object.
  disconnect_all();
  gate_.reset();
}

void GtkHostWindow::connect(gpointer instance, const char* signal, GCallback callback) {
  // An id of 0 means nothing was connected, and nothing is recorded. Each recorded instance holds
  // a reference until disconnect_all(), so the connection check there always has a live object.
  const gulong id = g_signal_connect(instance, signal, callback, this);
  if (id != 0) handlers_.emplace_back(G_OBJECT(g_object_ref(instance)), id);
}

void GtkHostWindow::disconnect_all() {
  for (auto& [instance, id] : handlers_) {
    // A handler may already be gone by the time this runs, hence the check. Clearing the list
    // makes a second call, destructor after on_destroy, do nothing.
    if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    g_object_unref(instance);
  }
  handlers_.clear();
}

void GtkHostWindow::close() {
  // on_destroy clears alive_, so a close after the window is gone does nothing.
  if (!alive_) return;
  auto keep = shared_from_this();  // the core may drop its last handle while this runs
  // The core hears of the close while the window still exists; destroying it then runs on_destroy.
  if (callbacks_.closing) callbacks_.closing();
  gtk_widget_destroy(GTK_WIDGET(window_));
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkHostWindow*>(self)->close();
  // TRUE stops GTK's default destruction; close() destroys the window itself, after the closing
  // callback.
  return TRUE;
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  self->alive_ = false;
  // The gate and the handlers go while the widgets still exist. alive_ = false also makes
  // normal_rectangle() return nothing.
  self->gate_.reset();
  self->disconnect_all();
}

// A page's request to close takes the same path as the title bar's close button.
void GtkHostWindow::on_web_view_close(WebKitWebView*, gpointer self) {
  static_cast<GtkHostWindow*>(self)->close();
}

quarlo::Result<std::shared_ptr<BackendWindow>> create_gtk_window(App&, WebKitWebContext* context,
                                                                 WindowSpec spec,
                                                                 BackendWindow* parent,
                                                                 WindowCallbacks callbacks) {
  // The window is owned by a shared_ptr before build() so that close() can call
  // shared_from_this().
  auto window = std::make_shared<GtkHostWindow>(std::move(spec), std::move(callbacks));
  GtkWindow* parent_window = nullptr;
  // A parent that is null or not a GTK window leaves the window without a transient parent.
  if (auto* gtk_parent = dynamic_cast<GtkHostWindow*>(parent))
    parent_window = gtk_parent->gtk_window();
  window->build(context, parent_window);
  return std::shared_ptr<BackendWindow>(window);
}

}  // namespace platform::gtk
