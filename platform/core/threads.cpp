// Threads with a name and a chosen stack size.
#include "platform/core/threads.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/core/fatal.h"

namespace platform {

// `joinable` is true from a successful pthread_create until join_thread has waited. While it stays
// true, the handle's destructor detaches the thread.
struct NamedThread::Impl {
  pthread_t thread{};
  bool joinable = false;
};

namespace {

struct Start {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* arg) {
  // Takes back ownership of the Start that spawn_named_thread released, so name and work are freed
  // when this function returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // The kernel keeps at most 15 bytes of a thread's name.
  std::string short_name = start->name.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
  // Any exception the work throws ends in fatal_stop. The message uses the full name, not the
  // shortened one.
  try {
    start->work();
  } catch (const std::exception& error) {
    fatal_stop("thread '" + start->name + "' failed: " + error.what());
  } catch (...) {
    fatal_stop("thread '" + start->name + "' failed");
  }
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedThread::NamedThread(NamedThread&&) noexcept = default;
NamedThread::~NamedThread() {
  if (impl_ && impl_->joinable) pthread_detach(impl_->thread);
}

quarlo::Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size,
                                               std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return quarlo::make_error(std::strerror(rc));
  long page = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell the page size, and 4096 is then used.
  std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t size = stack_size < minimum ? minimum : stack_size;
  // Raises the size to a whole number of pages. With 4096-byte pages, 100000 bytes becomes 25
  // pages, which is 102400. The value is never below PTHREAD_STACK_MIN.
  size = (size + page_size - 1) / page_size * page_size;
  if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
    pthread_attr_destroy(&attr);
    return quarlo::make_error(std::strerror(rc));
  }
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(work)});
  auto impl = std::make_unique<NamedThread::Impl>();
  // If creation fails, `start` still owns the Start and frees it on return.
  int rc = pthread_create(&impl->thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return quarlo::make_error(std::strerror(rc));
  // Released only after pthread_create succeeded, because from here thread_main deletes it.
  start.release();  // owned by the thread now
  impl->joinable = true;
  return NamedThread(std::move(impl));
}

void join_thread(NamedThread thread) {
  if (!thread) return;
  NamedThread::Impl& impl = thread.impl();
  // The handle is taken by value, so it is destroyed when this function returns.
  if (!impl.joinable) return;
  pthread_join(impl.thread, nullptr);
  // Without this reset, that destructor would detach a thread that has already been joined.
  impl.joinable = false;
}

}  // namespace platform
