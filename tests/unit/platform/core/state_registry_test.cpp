/*
 * Tests the per-app state registry. manage_state keeps one value per type, and only the first
 * store for that type succeeds. try_state returns a pointer, or null when nothing is stored.
 * lookup_state returns a reference and stops the process, naming the demangled type, when nothing
 * is stored. The file also checks type_name demangling and that fatal_stop prints its message
 * before dying.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/fatal.h"
#include "platform/core/state.h"
#include "platform/core/testing.h"

namespace platform_test {
// These types sit in a named namespace so their demangled names in the expected messages are fixed
// strings.
struct Counter {
  int value = 0;
};
struct NeverStored {};
}  // namespace platform_test

namespace {

using platform_test::Counter;

platform::AppRef make_app() {
  return platform::testing::make_app(platform::default_app_builder(), platform::AppContext{},
                                     nullptr);
}

TEST(StateRegistry, KeepsTheFirstValuePerType) {
  platform::AppRef app = make_app();
  // Before anything is stored, try_state answers null instead of stopping.
  EXPECT_EQ(platform::try_state<Counter>(*app), nullptr);
  EXPECT_TRUE(platform::manage_state(*app, Counter{1}));
  // A second store of the same type returns false and leaves the stored value at 1.
  EXPECT_FALSE(platform::manage_state(*app, Counter{2}));
  EXPECT_EQ(platform::lookup_state<Counter>(*app).value, 1);
  // Other types have their own slot, and the reference stays valid.
  Counter& stored = platform::lookup_state<Counter>(*app);
  EXPECT_TRUE(platform::manage_state(*app, std::string("text")));
  EXPECT_EQ(platform::lookup_state<std::string>(*app), "text");
  EXPECT_EQ(&stored, &platform::lookup_state<Counter>(*app));
}

// Eight threads race to store different Counters. Exactly one store may succeed, and every thread
// must see a value after its own call, whether or not it won.
TEST(StateRegistry, ConcurrentStoresKeepExactlyOneValue) {
  platform::AppRef app = make_app();
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  for (int i = 1; i <= 8; ++i) {
    threads.emplace_back([&, i] {
      if (platform::manage_state(*app, Counter{i})) ++stored;
      EXPECT_NE(platform::try_state<Counter>(*app), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), 1);
}

TEST(StateRegistryDeathTest, MissingStateStopsWithTheTypeName) {
  platform::AppRef app = make_app();
  // The parentheses are escaped because the death message is matched as a regular expression.
  EXPECT_DEATH(platform::lookup_state<platform_test::NeverStored>(*app),
               "state\\(\\) called before manage\\(\\) for platform_test::NeverStored");
}

TEST(TypeName, Demangles) {
  EXPECT_EQ(platform::type_name(typeid(Counter)), "platform_test::Counter");
  // The full demangled spelling is returned, including the defaulted allocator argument.
  EXPECT_EQ(platform::type_name(typeid(std::vector<int>)),
            "std::vector<int, std::allocator<int> >");
}

TEST(FatalStopDeathTest, ReportsTheMessageAndAborts) {
  EXPECT_DEATH(platform::fatal_stop("Quarlo Desktop konnte nicht gestartet werden: kaputt"),
               "Quarlo Desktop konnte nicht gestartet werden: kaputt");
}

}  // namespace
