// Asks the window's navigation hook chain about the top-level navigations of one web view.
//
// The engine's navigation decision does not tell which frame navigates, and a frame's request
// does not say whether it is a navigation, so neither alone can be the gate. Together they can:
//  - the navigation decision (UI process) comes for every navigation, frames included, before
//    its request is sent; the gate remembers the requested addresses until their requests come;
//  - the web-process extension (extension/web_extension.cpp) holds every request that may be for
//    the top-level document (its address is the page's address, or it is redirected from it)
//    and asks the UI process over a private socket, waiting for the answer however long it takes;
//  - the gate asks the chain only when the held request is a navigation that it remembers, or a
//    redirect of the top-level navigation in flight. Any other request of the page (a fetch of
//    the page's own address, and its redirects) goes on without asking.
// A refused request never reaches its server: it is turned into a request for the refusal
// address, which fails without an error page, so the window stays on its page.
//
// Fail-closed: without the extension module, or without its channel, the backend does not start;
// an extension that cannot reach the UI process, or loses it, refuses every request it holds.
// A top-level navigation whose decision the gate did not see (more decisions came in between
// than it keeps) is asked at its response decision, after its server answered.
// A question for a page id without a gate is allowed: that view has no handler to ask.
// Frame navigations are never asked.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quarlo/result.h"

namespace platform::gtk {

class NavigationGate {
 public:
  NavigationGate(WebKitWebView* view, std::function<bool(std::string_view)> decide);
  ~NavigationGate();
  NavigationGate(const NavigationGate&) = delete;
  NavigationGate& operator=(const NavigationGate&) = delete;

  // The extension holds a request for `address` that may be top-level; `redirected_from` is the
  // address it was redirected from, or empty (main thread). False refuses it.
  bool decide_request(std::string_view address, std::string_view redirected_from);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                 gpointer self);
  void remember_started(const char* address);
  bool take_started(std::string_view address);

  WebKitWebView* view_;  // a reference of our own, so the handlers can always be disconnected
  std::uint64_t page_id_;
  std::function<bool(std::string_view)> decide_;
  std::deque<std::string> started_;     // decided navigations not yet requested (no fragment)
  std::vector<std::string> in_flight_;  // the top-level navigation's addresses, redirects included
  std::string allowed_request_;         // the last request the extension let through
  gulong policy_handler_ = 0;
  gulong failure_handler_ = 0;
};

// Finds the extension module beside the program and opens the channel it asks over; an error (a
// German text) when either is missing. Called once, before any web context exists.
quarlo::Result<void> prepare_navigation_extension();
// Loads the prepared extension into the web processes of `context` (before the context starts a
// web process).
void attach_navigation_extension(WebKitWebContext* context);
// Removes the channel's socket (the loop has ended).
void close_navigation_channel();

}  // namespace platform::gtk
