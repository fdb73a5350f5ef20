// The async run time (a thread pool started at first use) and posting to the main thread.
#include "platform/core/tasks.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/app_internal.h"
#include "platform/core/fatal.h"
#include "platform/core/task_coroutines.h"

namespace platform {
namespace {

asio::thread_pool& pool() {
  // Never destroyed: detached tasks may still run while the process exits.
  static asio::thread_pool* instance = [] {
    unsigned workers = std::thread::hardware_concurrency();
    return new asio::thread_pool(workers == 0 ? 1 : workers);
  }();
  return *instance;
}

std::mutex& main_loop_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Guarded by main_loop_mutex(): the loop, or the tasks held for the loop to come.
Backend* main_loop = nullptr;
bool holding = false;
std::vector<std::function<void()>> held;

}  // namespace

void runtime_once_init() { (void)pool(); }

void spawn_task(std::function<void()> task) {
  asio::post(pool(), [task = std::move(task)]() {
    try {
      task();
    } catch (const std::exception& error) {
      fatal_stop(std::string("a task failed: ") + error.what());
    } catch (...) {
      fatal_stop("a task failed");
    }
  });
}

asio::any_io_executor task_executor() { return pool().get_executor(); }

void spawn_coroutine(asio::awaitable<void> task) {
  asio::co_spawn(pool(), std::move(task), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      fatal_stop(std::string("a task failed: ") + error.what());
    } catch (...) {
      fatal_stop("a task failed");
    }
  });
}

bool post_to_main_thread(std::function<void()> fn) {
  std::lock_guard lock(main_loop_mutex());
  if (holding) {
    held.push_back(std::move(fn));
    return true;
  }
  return main_loop != nullptr && main_loop->post(std::move(fn));
}

namespace detail {
void set_main_loop(Backend* backend) {
  // Dropped tasks are destroyed after the lock is released: their captures may post again.
  std::vector<std::function<void()>> dropped;
  std::lock_guard lock(main_loop_mutex());
  main_loop = backend;
  holding = false;
  for (auto& fn : held) {
    if (backend == nullptr || !backend->post(std::move(fn))) dropped.push_back(std::move(fn));
  }
  held.clear();
}

void hold_main_loop_posts() {
  std::lock_guard lock(main_loop_mutex());
  holding = true;
}
}  // namespace detail
}  // namespace platform
