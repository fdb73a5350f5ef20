/*
 * Tests decide_navigation, which answers whether a window may go to a target string. The Chain
 * fixture registers two Hook facilities, "first" and "second", that log each question into one
 * shared vector and give a fixed answer; an optional handler logs into the same vector. Per these
 * tests, a target that does not parse is allowed without anyone being asked. Otherwise the handler
 * is asked first, then the facilities in registration order, and the first refusal ends the chain
 * and becomes the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_internal.h"
#include "platform/core/app_ref.h"
#include "platform/core/facility.h"
#include "platform/core/window.h"
#include "tests/support/platform_testing.h"

namespace {

// A facility whose navigation answer is fixed at construction; each question it gets is logged as
// "name label href".
struct Hook final : platform::Facility {
  Hook(std::string name, bool answer, std::vector<std::string>* asked)
      : name_(std::move(name)), answer_(answer), asked_(asked) {}
  std::string_view name() const override { return name_; }
  quarlo::Result<void> initialize(platform::App&) override { return {}; }
  bool on_navigation(const platform::HostWindow& window, const web::Url& url) override {
    asked_->push_back(name_ + " " + window.label() + " " + url.href());
    return answer_;
  }
  std::string name_;
  bool answer_;
  std::vector<std::string>* asked_;
};

struct Chain {
  // asked is declared before app, so it is destroyed after the app whose hooks hold pointers into
  // it.
  std::vector<std::string> asked;
  platform::AppRef app;
  std::optional<platform::HostWindow> window;

  Chain(bool first_answer, bool second_answer) {
    platform::AppBuilder builder = platform::default_app_builder();
    builder.register_plugin(std::make_unique<Hook>("first", first_answer, &asked));
    builder.register_plugin(std::make_unique<Hook>("second", second_answer, &asked));
    app = platform::testing::make_app(std::move(builder));
    window = platform::testing::add_window(*app, "main");
  }
  // An empty handler_answer leaves the handler default-constructed, so no handler is asked.
  // Otherwise the handler logs "handler href" and returns the given answer.
  bool decide(std::string_view target, std::optional<bool> handler_answer) {
    platform::NavigationHandler handler;
    if (handler_answer) {
      handler = [this, answer = *handler_answer](const web::Url& url) {
        asked.push_back("handler " + url.href());
        return answer;
      };
    }
    return platform::detail::decide_navigation(*app, *window, handler, target);
  }
};

TEST(NavigationChain, AsksTheHandlerFirstThenTheFacilitiesInOrder) {
  Chain chain(true, true);
  // The upper-case host comes back as "example.org" in every log line, so the target is parsed and
  // normalized before anyone is asked.
  EXPECT_TRUE(chain.decide("https://Example.org/a?b#c", true));
  EXPECT_EQ(chain.asked, (std::vector<std::string>{"handler https://example.org/a?b#c",
                                                   "first main https://example.org/a?b#c",
                                                   "second main https://example.org/a?b#c"}));
}

// asked counts the logged questions. For example, {true, false, true} asks the handler and "first"
// (2 questions), skips "second" and returns false.
TEST(NavigationChain, TheFirstRefusalEndsTheQuestion) {
  struct Case {
    bool handler, first, second;
    bool expected;
    std::size_t asked;
  } cases[] = {
      {false, true, true, false, 1},  // facilities are not asked after the handler refused
      {true, false, true, false, 2},  // the second facility is not asked
      {true, true, false, false, 3},
  };
  for (const Case& c : cases) {
    Chain chain(c.first, c.second);
    EXPECT_EQ(chain.decide("https://example.org/", c.handler), c.expected);
    EXPECT_EQ(chain.asked.size(), c.asked);
  }
}

TEST(NavigationChain, WithoutHandlerOnlyTheFacilitiesAreAsked) {
  Chain chain(true, false);
  EXPECT_FALSE(chain.decide("mailto:someone@example.org", std::nullopt));
  EXPECT_EQ(chain.asked, (std::vector<std::string>{"first main mailto:someone@example.org",
                                                   "second main mailto:someone@example.org"}));
}

TEST(NavigationChain, UnparsableTargetsPassWithoutAsking) {
  // None of these parse as absolute URLs, so decide returns true even though the handler and both
  // hooks would refuse.
  for (const char* target : {"", "not a url", "/relative/path", "http://exa mple.org/"}) {
    Chain chain(false, false);
    EXPECT_TRUE(chain.decide(target, false)) << target;
    EXPECT_TRUE(chain.asked.empty()) << target;
  }
}

}  // namespace
