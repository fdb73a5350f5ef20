// Decides whether a top-level navigation of the main window happens inside the window.
#pragma once

#include <string>
#include <variant>

#include "src/state.h"
#include "web/url.h"

// The navigation goes on inside the window.
struct StayInWindow {
  friend bool operator==(const StayInWindow&, const StayInWindow&) = default;
};

// The navigation is cancelled in the window and `address` goes to the system browser.
struct OpenInBrowser {
  std::string address;  // the target's complete serialization
  friend bool operator==(const OpenInBrowser&, const OpenInBrowser&) = default;
};

using NavigationDecision = std::variant<StayInWindow, OpenInBrowser>;

// Stays in the window: every scheme other than http and https, the local page host and the asset
// host on any scheme and port, and every target with the same scheme, host and effective port as
// an entry of `origins`. Any other target opens in the browser. The window's navigation handler
// carries the decision out. Staying in the window allocates nothing.
NavigationDecision navigation_policy(const web::Url& target, const AllowedOrigins& origins);
