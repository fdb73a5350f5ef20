// The GTK window's failed loads and ended web processes, handed to the core.
#include "platform/gtk/gtk_window_private.h"

namespace platform::gtk {

// A load that was not meant to finish (stopped, replaced, turned into a download) is no failure;
// any other failure is the window's to handle, and the engine's own error page never shows.
gboolean GtkHostWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                       GError* error, gpointer data) {
  if (error != nullptr &&
      (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
       g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))) {
    return FALSE;
  }
  auto* self = static_cast<GtkHostWindow*>(data);
  if (self->callbacks_.page_failed) {
    self->callbacks_.page_failed(
        PageFailure{PageFailure::Kind::LoadFailed, failing_uri != nullptr ? failing_uri : ""});
  }
  return TRUE;
}

void GtkHostWindow::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
  auto* self = static_cast<GtkHostWindow*>(data);
  const char* address = webkit_web_view_get_uri(view);
  if (self->callbacks_.page_failed) {
    self->callbacks_.page_failed(
        PageFailure{PageFailure::Kind::ProcessEnded, address != nullptr ? address : ""});
  }
}

}  // namespace platform::gtk
