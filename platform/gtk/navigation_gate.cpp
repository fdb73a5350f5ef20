#include "platform/gtk/navigation_gate.h"

namespace platform::gtk {

NavigationGate::NavigationGate(App&, WebKitWebView* view,
                               std::function<bool(std::string_view)> decide)
    : view_(view), decide_(std::move(decide)) {
  policy_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

NavigationGate::~NavigationGate() {
  if (policy_handler_ != 0 && G_IS_OBJECT(view_)) g_signal_handler_disconnect(view_, policy_handler_);
}

gboolean NavigationGate::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationGate*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Nothing opens a second window; the pages navigate in place instead.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri != nullptr && self->decide_ && !self->decide_(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace platform::gtk
