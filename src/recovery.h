// How window "main" gets a working page back when its page fails: a failed load of the web
// application shows the offline page, whose retry leads back to the page that failed; a page whose
// web process ended is loaded again, a bounded number of times, and then the offline page shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

#include "platform/core/window.h"
#include "src/state.h"
#include "web/url.h"

namespace shell {

// The automatic loads after a web process ended: at most kMaxLoads within kPeriod. A page that
// keeps ending its process gets the offline page after that, and the user's retry.
class ReloadBudget {
 public:
  static constexpr std::size_t kMaxLoads = 2;
  static constexpr std::chrono::seconds kPeriod{60};
  using Clock = std::chrono::steady_clock;

  // True, and counted, when one more automatic load is allowed at `now`.
  bool take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> loads_;
};

// Managed state: the page that the offline page's retry leads to once the web application
// answers, when the offline page was shown for a failure (otherwise the retry leads to the
// StartPage). Main thread only: set by the failure handler, read where the retry is dispatched.
struct ReturnPage {
  std::optional<web::Url> url;
};

// The window keeps what it shows.
struct KeepPage {
  friend bool operator==(const KeepPage&, const KeepPage&) = default;
};
// The window loads `address` again.
struct LoadAgain {
  web::Url address;
  friend bool operator==(const LoadAgain&, const LoadAgain&) = default;
};
// The window shows the offline page; its retry leads to `return_to` (nothing: as before).
struct ShowOfflinePage {
  std::optional<web::Url> return_to;
  friend bool operator==(const ShowOfflinePage&, const ShowOfflinePage&) = default;
};
using Recovery = std::variant<KeepPage, LoadAgain, ShowOfflinePage>;

// The answer to one failure of window "main"'s page:
//  - a failed load of a page of the web application (an http(s) address whose origin stays in the
//    window): the offline page, returning to that page; any other failed load: the window keeps
//    its page (the engine's error page never shows);
//  - the web process ended: the page is loaded again while `budget` allows (a page of the web
//    application or a local page; any other address gives the start page), else the offline
//    page, returning to the page of the web application (a local page keeps the return page).
Recovery recover_from(const platform::PageFailure& failure, const AllowedOrigins& origins,
                      const web::Url& start_page, ReloadBudget& budget,
                      ReloadBudget::Clock::time_point now);

// The offline page's address.
web::Url offline_page_address();

}  // namespace shell
