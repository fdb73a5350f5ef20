// Asks the window's navigation hook chain about the top-level navigations of one web view.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "platform/core/app.h"

namespace platform::gtk {

class NavigationGate {
 public:
  NavigationGate(App& app, WebKitWebView* view, std::function<bool(std::string_view)> decide);
  ~NavigationGate();
  NavigationGate(const NavigationGate&) = delete;
  NavigationGate& operator=(const NavigationGate&) = delete;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  WebKitWebView* view_;
  std::function<bool(std::string_view)> decide_;
  gulong policy_handler_ = 0;
};

}  // namespace platform::gtk
