// The GTK window's zoom keys (Ctrl with plus, minus or zero) and zoom wheel (Ctrl with the
// scroll wheel).
#include "platform/gtk/gtk_window_private.h"

namespace platform::gtk {

void GtkHostWindow::zoom(ZoomStep step) {
  webkit_web_view_set_zoom_level(view_,
                                 next_zoom_level(webkit_web_view_get_zoom_level(view_), step));
}

gboolean GtkHostWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  // The default modifier mask drops lock modifiers such as Caps Lock. Ctrl is required and Alt
  // rules the key out, while Shift is allowed, so Ctrl with Shift and equal still reaches plus.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if ((modifiers & GDK_CONTROL_MASK) == 0 || (modifiers & GDK_MOD1_MASK) != 0) return FALSE;
  switch (event->keyval) {
    // equal and underscore are the unshifted and shifted forms of the plus and minus keys.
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
    // KP_Insert is keypad 0 with Num Lock off.
    case GDK_KEY_KP_Insert:
      self->zoom(ZoomStep::Reset);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkHostWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  // Without Ctrl the wheel scrolls the page as usual.
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = -1;
      break;
    case GDK_SCROLL_DOWN:
      delta = 1;
      break;
    // Smooth scrolling zooms by the sign of delta_y alone: -0.3 zooms in one step.
    case GDK_SCROLL_SMOOTH:
      delta = event->delta_y;
      break;
    default:
      // Sideways scrolls with Ctrl are consumed without zooming.
      return TRUE;
  }
  if (delta < 0) self->zoom(ZoomStep::In);
  if (delta > 0) self->zoom(ZoomStep::Out);
  // A smooth delta of exactly 0 zooms nothing but still consumes the event.
  return TRUE;
}

}  // namespace platform::gtk
