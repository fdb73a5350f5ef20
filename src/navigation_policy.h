// Decides whether a top-level navigation of the main window happens inside the window.
#pragma once

#include <string>
#include <variant>

#include "src/state.h"
#include "web/url.h"

namespace shell {

// The navigation goes on inside the window.
struct StayInWindow {
  friend bool operator==(const StayInWindow&, const StayInWindow&) = default;
};

// The navigation is cancelled in the window and `address` goes to the system browser.
struct OpenInBrowser {
  std::string address;  // the target's complete serialization
  friend bool operator==(const OpenInBrowser&, const OpenInBrowser&) = default;
};

// The navigation is cancelled in the window, and nothing else happens.
struct Refuse {
  friend bool operator==(const Refuse&, const Refuse&) = default;
};

using NavigationDecision = std::variant<StayInWindow, OpenInBrowser, Refuse>;

// Stays in the window: every scheme other than http, https and blob (the local pages' scheme
// among them), and every http(s) target with the same scheme, host and effective port as an entry
// of `origins`. A blob: target stays only when the origin it carries is an entry of `origins` or
// the local page origin, and is refused otherwise. Any other http(s) target opens in the browser.
// The window's navigation handler carries the decision out. Keeping an http(s) target in the
// window allocates nothing.
NavigationDecision navigation_policy(const web::Url& target, const AllowedOrigins& origins);

// The origin of the program's own pages: the local page host on the local page scheme, no port.
bool is_local_page_origin(const web::Url& url);

}  // namespace shell
