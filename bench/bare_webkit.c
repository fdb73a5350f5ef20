/* The anchor of the benchmarks: one GTK 3 window whose whole client area is a WebKitGTK 4.1 web
 * view on the given URL, nothing else.
 *   --sandbox      turns the web-process sandbox on (as the program does);
 *   --echo-scheme  registers the secure scheme "bench" whose every request is answered at once
 *                  with 200 "null" (the engine's own floor for a page-to-native round trip). */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void answer_at_once(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  static const char body[] = "null";
  GInputStream* stream = g_memory_input_stream_new_from_data(body, sizeof body - 1, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof body - 1);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gboolean sandbox = FALSE, echo = FALSE;
  const char* url = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--sandbox") == 0)
      sandbox = TRUE;
    else if (strcmp(argv[i], "--echo-scheme") == 0)
      echo = TRUE;
    else if (url == NULL)
      url = argv[i];
    else
      url = NULL, i = argc;
  }
  if (url == NULL) {
    g_printerr("usage: %s [--sandbox] [--echo-scheme] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (echo) {
    webkit_web_context_register_uri_scheme(context, "bench", answer_at_once, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "bench");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
