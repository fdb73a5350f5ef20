// Web contexts (profiles), the local page scheme and the command scheme.
#include <cstdlib>
#include <string>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/assets.h"
#include "platform/core/tasks.h"
#include "platform/core/user_dirs.h"
#include "platform/gtk/command_transport.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/navigation_gate.h"
#include "platform/gtk/top_level_protocol.h"

namespace platform::gtk {
namespace {

constexpr const char* kCommandScheme = "ipc";

// $<variable>/<identifier>/, else ~/<fallback>/<identifier>/; empty when neither is known.
std::string profile_directory(const char* variable, const char* fallback,
                              const std::string& identifier) {
  // The directory comes back with a trailing slash, e.g. "/d/x/". An empty result tells create()
  // that no profile directory is known, and create() then falls back to an ephemeral data manager.
  auto directory = user_directory_from_environment(identifier, variable, fallback);
  return directory ? *directory + "/" : std::string();
}

// Definitions that agree on incognito, data directory and proxy get the same key and so share one
// web context. The three parts are split by newlines; a missing data directory or proxy leaves its
// part empty.
std::string context_key(const WindowDefinition& definition) {
  std::string key = definition.incognito ? "ephemeral" : "profile";
  key += '\n';
  key += definition.dataDirectory.value_or("");
  key += '\n';
  if (definition.proxyUrl) key += definition.proxyUrl->href();
  return key;
}

// Finishes a request of the local page scheme with the server's answer (main thread).
void finish_local_request(WebKitURISchemeRequest* request, const LocalResponse& answer) {
  // g_bytes_new copies the body, so `answer` may go once this function returns. The stream and the
  // response take their own references, which is why the local ones are dropped at the end.
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        soup_status_get_phrase(static_cast<guint>(answer.status)));
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// One per scheme registration, freed by the destroy callback given in register_schemes. lock()
// yields null once the application is gone.
struct SchemeData {
  WeakAppRef app;
};

// Called on the main thread. The asset is served in a task, and the request is answered back on
// the main thread.
void handle_local_page(WebKitURISchemeRequest* request, gpointer data) {
  AppRef app = static_cast<SchemeData*>(data)->app.lock();
  if (!app) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application ends");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Keeps the request alive until the task's main-thread callback finishes it; the matching unref
  // follows the finish.
  g_object_ref(request);
  // Copied into a std::string because the returned pointer belongs to the request, and the task
  // outlives this call.
  std::string address = webkit_uri_scheme_request_get_uri(request);
  spawn_task([app, request, address = std::move(address)] {
    const AppContext& context = app->context();
    LocalResponse answer =
        serve_local_asset(context.asset_table, context.config.app.security, address);
    // The request is finished and released on the main thread; when the loop has ended the
    // process is on its way out and the request is left alone.
    (void)post_to_main_thread([request, answer = std::move(answer)] {
      finish_local_request(request, answer);
      g_object_unref(request);
    });
  });
}

// Refused addresses are caught before handle_command_request, so a rewritten top-level request is
// never taken for a command.
void handle_command_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri != nullptr && g_str_has_prefix(uri, kRefusedNavigationAddress)) {
    // A refused top-level request: its load fails, and the gate keeps the error page away.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "navigation refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  handle_command_request(request, static_cast<SchemeData*>(data)->app);
}

}  // namespace

// Each registration gets its own SchemeData. The first copies `app` and the second moves it, so
// the move must stay last.
void register_schemes(WebKitWebContext* context, WeakAppRef app) {
  // Kept as a std::string so that c_str() stays valid for both registration calls and for the loop
  // below.
  const std::string local_scheme(local_page_scheme);
  webkit_web_context_register_uri_scheme(
      context, local_scheme.c_str(), handle_local_page, new SchemeData{app},
      [](gpointer data) { delete static_cast<SchemeData*>(data); });
  webkit_web_context_register_uri_scheme(
      context, kCommandScheme, handle_command_scheme, new SchemeData{std::move(app)},
      [](gpointer data) { delete static_cast<SchemeData*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {local_scheme.c_str(), kCommandScheme}) {
    // Secure: reachable from https pages without mixed-content blocking; CORS-enabled: their
    // answers may be read across origins when they allow it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

// Any other kind opens its URL, or about:blank when it has none. An app path is resolved against
// the local origin. For example, path "//docs/a" loses its leading slashes and becomes
// "<origin>/docs/a", so it cannot be read as a reference to another host. A path that fails to
// resolve opens the origin's root.
std::string window_start_address(const WindowUrl& url) {
  if (url.kind != WindowUrl::Kind::AppPath) return url.url ? url.url->href() : "about:blank";
  const std::string base = std::string(local_page_origin) + "/";
  std::string_view path = url.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto resolved = web::Url::parse(path, base);
  return resolved ? resolved->href() : base;
}

// Creates a context only for an unseen key; later windows with the same key reuse it.
// expect_web_view runs on both paths.
WebKitWebContext* WebContexts::for_definition(const AppContext& context,
                                              const WindowDefinition& definition) {
  const std::string key = context_key(definition);
  auto it = contexts_.find(key);
  WebKitWebContext* web_context = nullptr;
  if (it != contexts_.end()) {
    web_context = it->second;
  } else {
    web_context = create(context, definition);
    contexts_.emplace(key, web_context);
  }
  // The window's web view is created with this context right after.
  expect_web_view(web_context, definition.label);
  return web_context;
}

// A persistent profile uses the definition's own data directory, with its cache in "<dir>/cache".
// Otherwise it uses the per-user XDG data and cache directories for the identifier.
WebKitWebContext* WebContexts::create(const AppContext& context,
                                      const WindowDefinition& definition) {
  const std::string& identifier = context.config.identifier;
  WebKitWebsiteDataManager* data = nullptr;
  if (!definition.incognito) {
    std::string data_dir = definition.dataDirectory
                               ? *definition.dataDirectory
                               : profile_directory("XDG_DATA_HOME", ".local/share", identifier);
    std::string cache_dir = profile_directory("XDG_CACHE_HOME", ".cache", identifier);
    if (definition.dataDirectory) cache_dir = *definition.dataDirectory + "/cache";
    // With no data directory found, even a non-incognito window falls to the ephemeral manager
    // below. An empty cache directory is passed as null.
    if (!data_dir.empty()) {
      data = webkit_website_data_manager_new(
          "base-data-directory", data_dir.c_str(), "base-cache-directory",
          cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
    }
  }
  if (data == nullptr) data = webkit_website_data_manager_new_ephemeral();
  // A custom proxy with no list of hosts that bypass it.
  if (definition.proxyUrl) {
    const std::string proxy = definition.proxyUrl->href();
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  // From here the context holds the manager.
  g_object_unref(data);
  // Before any web process starts.
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  const gchar* languages[] = {"de-DE", "de", "en", nullptr};
  webkit_web_context_set_preferred_languages(web_context, languages);
  // Both schemes are registered and the extension attached before any web view uses this context.
  register_schemes(web_context, app_);
  attach_navigation_extension(web_context);
  return web_context;
}

}  // namespace platform::gtk
