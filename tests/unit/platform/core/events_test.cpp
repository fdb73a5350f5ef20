/*
 * Tests the app's event channel: which names validate_event_name accepts, and how listen_event and
 * emit_event use them. Listeners are registered per event name. Per these tests, emit_event calls
 * each listener for that name synchronously on the calling thread, in the order they were
 * registered. A listener may emit or register during an emit, but a listener added then is not
 * called until the next emit. Each test builds its own app, so registrations never leak between
 * tests.
 */
#include "platform/core/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "tests/support/platform_testing.h"

namespace {

// Builds a fresh app from the default builder and an empty context, so each test starts from its
// own listener table.
platform::AppRef make_app() {
  return platform::testing::make_app(platform::default_app_builder(), platform::AppContext{},
                                     nullptr);
}

// Letters, digits, '-', '/', ':' and '_' pass; an empty name, space, dot, non-ASCII letter, tab
// and '*' fail.
TEST(EventNames, Validation) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"deep-link://new-url", true},
      {"a", true},
      {"A_b-9/c:d", true},
      {"", false},
      {"with space", false},
      {"dot.name", false},
      {"umlaut-ä", false},
      {"tab\t", false},
      {"star*", false},
  };
  // Streaming c.name tags a failing expectation with the case that broke it.
  for (const Case& c : cases) EXPECT_EQ(platform::validate_event_name(c.name), c.valid) << c.name;
}

// A name that fails validation makes both the registering call and the emitting call return a
// falsy result.
TEST(Events, InvalidNamesAreRefused) {
  platform::AppRef app = make_app();
  EXPECT_FALSE(platform::listen_event(*app, "bad name", platform::EventTarget::any(),
                                      [](const platform::Event&) {}));
  EXPECT_FALSE(platform::emit_event(*app, "bad name", "{}"));
}

TEST(Events, ListenersRunSynchronouslyInOrderOnTheEmittingThread) {
  platform::AppRef app = make_app();
  std::vector<std::string> heard;
  std::thread::id emitter;
  auto first = platform::listen_event(*app, "deep-link://new-url", platform::EventTarget::any(),
                                      [&](const platform::Event& event) {
                                        heard.push_back("1 " + event.payload);
                                        emitter = std::this_thread::get_id();
                                      });
  ASSERT_TRUE(first);
  // This listener records event.id, which the final check compares with the id listen_event
  // returned for it.
  auto labelled = platform::listen_event(
      *app, "deep-link://new-url", platform::EventTarget{std::string("main")},
      [&](const platform::Event& event) { heard.push_back("2 " + std::to_string(event.id)); });
  ASSERT_TRUE(labelled);
  ASSERT_TRUE(platform::listen_event(*app, "other", platform::EventTarget::any(),
                                     [&](const platform::Event&) { heard.push_back("other"); }));

  std::thread::id emitting_thread;
  // Emitting from a new thread shows that listeners run on the emitter itself, not on some loop
  // thread.
  std::thread thread([&] {
    emitting_thread = std::this_thread::get_id();
    ASSERT_TRUE(platform::emit_event(*app, "deep-link://new-url", R"(["quarlo://open/x"])"));
    // Everything ran before emit_event returned.
    EXPECT_EQ(heard.size(), 2u);
  });
  thread.join();
  // The "other" listener never ran, and the labelled listener received its own registration id as
  // event.id.
  EXPECT_EQ(heard, (std::vector<std::string>{"1 [\"quarlo://open/x\"]",
                                             "2 " + std::to_string(labelled.value())}));
  EXPECT_NE(first.value(), labelled.value());
  EXPECT_EQ(emitter, emitting_thread);
}

// Covers re-entrancy: the "outer" listener emits "inner" and registers one more "outer" listener
// while it is being dispatched.
TEST(Events, AListenerMayEmitAndListen) {
  platform::AppRef app = make_app();
  std::vector<std::string> heard;
  ASSERT_TRUE(
      platform::listen_event(*app, "inner", platform::EventTarget::any(),
                             [&](const platform::Event& e) { heard.push_back(e.payload); }));
  ASSERT_TRUE(platform::listen_event(
      *app, "outer", platform::EventTarget::any(), [&](const platform::Event&) {
        ASSERT_TRUE(platform::emit_event(*app, "inner", "1"));
        ASSERT_TRUE(
            platform::listen_event(*app, "outer", platform::EventTarget::any(),
                                   [&](const platform::Event&) { heard.push_back("late"); }));
      }));
  ASSERT_TRUE(platform::emit_event(*app, "outer", "{}"));
  EXPECT_EQ(heard, std::vector<std::string>{"1"});  // the listener added meanwhile waits
  heard.clear();
  // On this emit the outer listener again emits "inner" ("1") and registers yet another listener,
  // which this emit skips. The listener added during the first emit now runs, giving "1", "late".
  ASSERT_TRUE(platform::emit_event(*app, "outer", "{}"));
  EXPECT_EQ(heard, (std::vector<std::string>{"1", "late"}));
}

// Eight threads each emit 500 times; the counter must end at exactly 8 * 500 = 4000. It is atomic
// because the listener runs concurrently on every emitting thread.
TEST(Events, EmitsFromManyThreads) {
  platform::AppRef app = make_app();
  std::atomic<int> count{0};
  ASSERT_TRUE(platform::listen_event(*app, "tick", platform::EventTarget::any(),
                                     [&](const platform::Event&) { ++count; }));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 500; ++j) ASSERT_TRUE(platform::emit_event(*app, "tick", "null"));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count.load(), 8 * 500);
}

}  // namespace
