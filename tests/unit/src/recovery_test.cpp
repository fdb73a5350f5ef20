/*
 * Tests recover_from, which turns a page failure (kind and address) into one of three outcomes.
 * ShowOfflinePage carries the page to return to, LoadAgain carries the address to load, and
 * KeepPage leaves the window as it is. The outcome depends on the allowed origins, the start page,
 * and a ReloadBudget that counts automatic reloads against the time passed in. Each case builds
 * its own budget unless it is testing how the budget runs out.
 */
#include "src/recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace shell {
namespace {

using platform::PageFailure;
using Clock = ReloadBudget::Clock;
using std::chrono::seconds;

// value() is taken unchecked, so every literal passed here must parse.
web::Url url(const std::string& text) { return web::Url::parse(text).value(); }

// One allowed origin, so only https on this host (default port) counts as the application.
const AllowedOrigins kOrigins{{url("https://quarlo.example/")}};
const web::Url kStart = url("https://quarlo.example/start");

// When now is omitted, every call happens at the same instant, so the budget never frees a reload
// between such calls.
Recovery recover(PageFailure::Kind kind, const std::string& address, ReloadBudget& budget,
                 Clock::time_point now = Clock::time_point{}) {
  return recover_from(PageFailure{kind, address}, kOrigins, kStart, budget, now);
}

TEST(Recovery, AFailedLoadOfTheApplicationShowsTheOfflinePageReturningToIt) {
  struct Case {
    std::string address;
    Recovery expected;
  };
  const Case cases[] = {
      {"https://quarlo.example/a/b?c=1#d",
       ShowOfflinePage{url("https://quarlo.example/a/b?c=1#d")}},
      {"https://QUARLO.example:443/", ShowOfflinePage{url("https://quarlo.example/")}},
      // Not the web application: nothing to return to; the window keeps its page.
      {"https://other.example/", KeepPage{}},
      {"http://quarlo.example/", KeepPage{}},
      {"blob:https://quarlo.example/5a1c", KeepPage{}},
      {"shell://pages.localhost/error.html", KeepPage{}},
      {"", KeepPage{}},
  };
  for (const Case& c : cases) {
    ReloadBudget budget;
    EXPECT_EQ(recover(PageFailure::Kind::LoadFailed, c.address, budget), c.expected) << c.address;
  }
}

TEST(Recovery, AnEndedProcessLoadsThePageAgainWithinTheBudgetThenShowsTheOfflinePage) {
  ReloadBudget budget;
  const std::string page = "https://quarlo.example/crashes?x=1";
  // Reloads are counted at 1000 s and 1005 s; the third ProcessEnded at 1010 s finds two inside
  // the period and is refused.
  const Clock::time_point t0{seconds(1000)};
  EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, page, budget, t0),
            Recovery{LoadAgain{url(page)}});
  EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, page, budget, t0 + seconds(5)),
            Recovery{LoadAgain{url(page)}});
  // The third end within the period: no more automatic loads.
  EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, page, budget, t0 + seconds(10)),
            Recovery{ShowOfflinePage{url(page)}});
  // At 1059 s the budget is still spent, so the period is longer than 59 seconds.
  EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, page, budget, t0 + seconds(59)),
            Recovery{ShowOfflinePage{url(page)}});
  // Once the first load is a period old, one more is allowed.
  EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, page, budget, t0 + ReloadBudget::kPeriod),
            Recovery{LoadAgain{url(page)}});
  // At the same instant, the reloads from t0 + 5 s and t0 + kPeriod fill the period again.
  EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, page, budget, t0 + ReloadBudget::kPeriod),
            Recovery{ShowOfflinePage{url(page)}});
}

TEST(Recovery, AnEndedProcessOfAnotherPageLoadsTheStartPageOrKeepsTheReturnPage) {
  {
    ReloadBudget budget;
    // A crash on a page outside the allowed origins reloads the start page, not the page that
    // crashed.
    EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, "blob:https://quarlo.example/5a1c", budget),
              Recovery{LoadAgain{kStart}});
    EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, "about:blank", budget),
              Recovery{LoadAgain{kStart}});
    // With no address at all there is nothing to reload, so the offline page is shown with the
    // start page to return to.
    EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, "", budget),
              Recovery{ShowOfflinePage{kStart}});
  }
  {
    // The offline page itself: loaded again, and past the budget shown again with the return
    // page it had.
    ReloadBudget budget;
    const std::string offline = "shell://pages.localhost/error.html";
    EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, offline, budget),
              Recovery{LoadAgain{url(offline)}});
    EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, offline, budget),
              Recovery{LoadAgain{url(offline)}});
    // Past the budget, the expected return address is a default-constructed Url.
    EXPECT_EQ(recover(PageFailure::Kind::ProcessEnded, offline, budget),
              Recovery{ShowOfflinePage{}});
  }
}

TEST(Recovery, TheOfflinePageIsTheLocalErrorPage) {
  EXPECT_EQ(offline_page_address().href(), "shell://pages.localhost/error.html");
}

}  // namespace
}  // namespace shell
