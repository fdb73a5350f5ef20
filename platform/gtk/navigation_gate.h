// Asks the window's navigation hook chain about the top-level navigations of one web view.
//
// The engine's navigation decision does not tell which frame navigates, so it cannot be the
// gate. Instead the web-process extension (extension/web_extension.cpp) holds every request for
// a top-level document and asks the UI process over a private socket; a refused request never
// reaches its server: it is turned into a request for the refusal address, which fails without
// an error page, so the window stays on its page. Should
// the extension be missing, the response decision of the top-level document asks the chain
// instead (after the server answered). Frame navigations are never asked.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace platform::gtk {

class NavigationGate {
 public:
  NavigationGate(WebKitWebView* view, std::function<bool(std::string_view)> decide);
  ~NavigationGate();
  NavigationGate(const NavigationGate&) = delete;
  NavigationGate& operator=(const NavigationGate&) = delete;

  // The extension asks about a top-level document request (main thread).
  bool decide_request(std::string_view address);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                 gpointer);
  WebKitWebView* view_;
  std::uint64_t page_id_;
  std::function<bool(std::string_view)> decide_;
  std::string allowed_request_;  // the last request the extension let through
  gulong policy_handler_ = 0;
  gulong failure_handler_ = 0;
};

// Loads the extension into the web processes of `context` and opens the channel it asks over
// (before the context starts a web process). Without the extension module nothing changes.
void attach_navigation_extension(WebKitWebContext* context);
// Removes the channel's socket (the loop has ended).
void close_navigation_channel();

}  // namespace platform::gtk
