// The GTK window's placement: showing it the first time, reading and applying its placement, and
// keeping its normal rectangle while the window manager settles it.
#include <algorithm>
#include <cstdint>

#include "platform/gtk/gtk_window_private.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform::gtk {
namespace {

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

}  // namespace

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

}  // namespace platform::gtk
