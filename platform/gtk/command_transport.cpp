// The command channel's transport on WebKitGTK: each call is a fetch POST to the command scheme;
// its reply is the response, finished on the main thread.
#include "platform/gtk/command_transport.h"

#include <atomic>
#include <cstring>

#include "platform/core/app.h"
#include "platform/core/command_channel.h"
#include "platform/core/tasks.h"
#include "platform/gtk/gtk_backend.h"

namespace platform::gtk {
namespace {

// The pending label sits on the web context until the next web view is parented, then moves onto
// that view under kWindowLabelKey.
constexpr const char* kPendingLabelKey = "platform-pending-window-label";
constexpr const char* kWindowLabelKey = "platform-window-label";
// Request bodies above 64 MiB are refused.
constexpr gsize kMaxBody = 64u << 20;

// A web view that is put into its window takes the label that its context expects.
gboolean on_parent_set(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  // Runs as an emission hook for every widget's parent-set; values[0] is the emitting widget.
  // Returning TRUE keeps the hook installed.
  GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (instance == nullptr || !WEBKIT_IS_WEB_VIEW(instance)) return TRUE;
  // A view already labelled is skipped, so re-parenting neither takes another pending label nor
  // adds the script twice.
  if (g_object_get_data(instance, kWindowLabelKey) != nullptr) return TRUE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(instance);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // Stealing removes the label from the context without freeing it; the view then owns it. One
  // pending label thus marks one view only.
  auto* label = static_cast<char*>(g_object_steal_data(G_OBJECT(context), kPendingLabelKey));
  if (label == nullptr) return TRUE;
  g_object_set_data_full(instance, kWindowLabelKey, label, g_free);

  // Built once per process, so every view gets the same script and key.
  static const std::string script = bridge_script(kCommandEndpoint, process_invoke_key());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view),
                                         user_script);
  // The content manager holds its own reference.
  webkit_user_script_unref(user_script);
  return TRUE;
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_reply(WebKitURISchemeRequest* request, const std::string& origin,
                       const CommandReply& reply) {
  GBytes* body = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  // Any reply that is not Ok is sent as 400.
  const guint status = reply.kind == CommandReply::Kind::Ok ? 200 : 400;
  webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // Echoes the request's Origin; empty when the request had none.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds the stream and the stream the bytes, so the local references are released
  // after finishing.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Holds the request until it is finished once, on the main thread.
class RequestResponder final : public CommandResponder {
 public:
  RequestResponder(WebKitURISchemeRequest* request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  // A responder released without a reply refuses its request.
  ~RequestResponder() override { drop(); }

  bool respond(CommandReply reply) override {
    // The exchange lets only the first of respond or drop finish the request, on any thread; later
    // calls do nothing.
    if (finished_.exchange(true)) return false;
    // The reference taken in the constructor passes to the main-thread task, which releases it
    // after finishing, so the request outlives the responder.
    WebKitURISchemeRequest* request = request_;
    // When the loop has ended the process is on its way out and the request is left alone.
    (void)post_to_main_thread([request, origin = origin_, reply] {
      finish_with_reply(request, origin, reply);
      g_object_unref(request);
    });
    return true;
  }
  void drop() override {
    if (finished_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    (void)post_to_main_thread([request] {
      finish_with_error(request, "refused");
      g_object_unref(request);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::string origin_;
  std::atomic<bool> finished_{false};
};

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The whole body; false when it cannot be read or is too large.
bool read_body(WebKitURISchemeRequest* request, std::vector<std::uint8_t>& body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // No body counts as an empty one.
  if (stream == nullptr) return true;
  bool ok = true;
  std::uint8_t chunk[16384];
  for (;;) {
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    // Checked before appending: with the body 100 bytes below the cap, a full 16384-byte chunk is
    // refused.
    if (got < 0 || body.size() + static_cast<gsize>(got) > kMaxBody) {
      ok = false;
      break;
    }
    if (got == 0) break;
    body.insert(body.end(), chunk, chunk + got);
  }
  g_object_unref(stream);
  return ok;
}

}  // namespace

void expect_web_view(WebKitWebContext* context, const std::string& label) {
  // Installed once per process; the class reference makes sure the widget signals are registered
  // before the lookup.
  static const bool hooked = [] {
    gpointer widget_class = g_type_class_ref(GTK_TYPE_WIDGET);
    guint signal = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(signal, 0, on_parent_set, nullptr, nullptr);
    g_type_class_unref(widget_class);
    return true;
  }();
  (void)hooked;
  // Replaces an earlier pending label on the same context.
  g_object_set_data_full(G_OBJECT(context), kPendingLabelKey, g_strdup(label.c_str()), g_free);
}

void handle_command_request(WebKitURISchemeRequest* request, const WeakAppRef& weak_app) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  std::optional<std::string> origin = header(headers, "Origin");
  // Created before any check so that every path below finishes the request exactly once, through
  // drop or routing.
  auto responder = std::make_shared<RequestResponder>(request, origin.value_or(""));
  const std::size_t endpoint_length = std::strlen(kCommandEndpoint);
  if (uri == nullptr || std::strncmp(uri, kCommandEndpoint, endpoint_length) != 0 ||
      method == nullptr || std::strcmp(method, "POST") != 0) {
    responder->drop();
    return;
  }

  ChannelCall call;
  std::string_view encoded(uri + endpoint_length);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  call.command = web::percent_decode(encoded);
  call.origin = std::move(origin);
  call.invoke_key = header(headers, std::string(kInvokeKeyHeader).c_str());
  std::optional<std::string> type = header(headers, "Content-Type");
  // Binary only when the type starts with application/octet-stream; a missing header means JSON.
  call.json_body = !(type && g_str_has_prefix(type->c_str(), "application/octet-stream"));
  if (!read_body(request, call.body)) {
    responder->drop();
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Views not marked by on_parent_set leave both labels empty.
  if (view != nullptr) {
    if (const auto* label =
            static_cast<const char*>(g_object_get_data(G_OBJECT(view), kWindowLabelKey))) {
      call.window_label = label;
      call.webview_label = label;  // a window hosts one web view with its own label
    }
  }
  // The responder's ownership passes to routing along with the call.
  route_app_command(weak_app.lock(), std::move(call), std::move(responder));
}

}  // namespace platform::gtk
