// Tasks on the worker pool, named threads with their stack size, zoom steps.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/tasks.h"
#include "platform/core/threads.h"
#include "platform/core/zoom.h"
#include "tests/support/eventually.h"

namespace {

// Each task blocks until both have arrived, so the test can only finish if spawn_task runs them on
// two different pool threads at the same time. It is skipped when fewer than two processors are
// reported.
TEST(TaskRunner, RunsTasksOffTheCallingThreadInParallel) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
  platform::runtime_once_init();
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  std::promise<std::thread::id> first, second;
  auto meet = [&](std::promise<std::thread::id>& where) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // Both tasks wait for each other: they only both finish on two workers at once.
    changed.wait(lock, [&] { return arrived == 2; });
    where.set_value(std::this_thread::get_id());
  };
  platform::spawn_task([&] { meet(first); });
  platform::spawn_task([&] { meet(second); });
  auto a = first.get_future(), b = second.get_future();
  // kHangDeadline bounds each wait, so a pool that ran the tasks one after the other makes the
  // test fail instead of hang.
  ASSERT_EQ(a.wait_for(quarlo_test::kHangDeadline), std::future_status::ready);
  ASSERT_EQ(b.wait_for(quarlo_test::kHangDeadline), std::future_status::ready);
  std::thread::id one = a.get(), two = b.get();
  EXPECT_NE(one, std::this_thread::get_id());
  EXPECT_NE(two, std::this_thread::get_id());
  EXPECT_NE(one, two);
}

// Outside run_app no loop is running, so posting is refused.
TEST(TaskRunner, PostingNeedsARunningLoop) {
  EXPECT_FALSE(platform::post_to_main_thread([] {}));
}

// Linux thread names hold at most 15 characters plus the terminating NUL, hence the 16-byte
// buffer. The 23-character name therefore reads back as its first 15 characters,
// "quarlo-context-".
TEST(NamedThread, HasItsStackSizeAndShortenedName) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t seen_stack = 0;
  char seen_name[16] = {};
  bool ran = false;
  auto thread = platform::spawn_named_thread("quarlo-context-creation", kStack, [&] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &seen_stack);
      pthread_attr_destroy(&attr);
    }
    pthread_getname_np(pthread_self(), seen_name, sizeof seen_name);
    // The delay means ran is set only 50 ms later, so seeing it true shows that join_thread waited
    // for the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ran = true;
  });
  ASSERT_TRUE(thread) << thread.error_text();
  platform::join_thread(std::move(thread).value());
  EXPECT_TRUE(ran);  // join waited for the work
  EXPECT_EQ(seen_stack, kStack);
  EXPECT_STREQ(seen_name, "quarlo-context-");
}

TEST(NamedThread, AStackThatCannotBeReservedIsAnError) {
  // A stack of 2^50 bytes cannot be reserved, so the call returns an error with text rather than a
  // thread.
  auto thread = platform::spawn_named_thread("huge", std::size_t{1} << 50, [] {});
  ASSERT_FALSE(thread);
  EXPECT_FALSE(thread.error_text().empty());
}

TEST(NamedThreadDeathTest, AnEscapingExceptionIsAFatalStopNamingTheThread) {
  // The threadsafe style re-runs the test binary for the death check instead of forking a process
  // that may already have pool threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the worker pool may run already
  auto body = [] {
    auto thread = platform::spawn_named_thread("context", 1 << 20,
                                               [] { throw std::runtime_error("kaputt"); });
    if (thread) platform::join_thread(std::move(thread).value());
  };
  EXPECT_DEATH(body(), "thread 'context' failed: kaputt");
}

// In and Out move along steps such as 0.8, 0.9, 1.0, 1.1, 1.25. From 1.05, which lies between
// steps, In goes to 1.1 and Out to 1.0. The ends 0.25 and 5.0 clamp, an out-of-range 9.0 stepped
// Out lands on 5.0, and Reset gives 1.0.
TEST(Zoom, StepsLikeABrowserAndClamps) {
  struct Case {
    double from;
    platform::ZoomStep step;
    double to;
  } cases[] = {
      {1.0, platform::ZoomStep::In, 1.1},   {1.1, platform::ZoomStep::In, 1.25},
      {1.0, platform::ZoomStep::Out, 0.9},  {0.9, platform::ZoomStep::Out, 0.8},
      {5.0, platform::ZoomStep::In, 5.0},   {0.25, platform::ZoomStep::Out, 0.25},
      {9.0, platform::ZoomStep::Out, 5.0},  {1.05, platform::ZoomStep::In, 1.1},
      {1.05, platform::ZoomStep::Out, 1.0}, {3.7, platform::ZoomStep::Reset, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(platform::next_zoom_level(c.from, c.step), c.to) << c.from;
  }
}

}  // namespace
