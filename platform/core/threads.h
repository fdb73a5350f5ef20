// Threads with a name and a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "quarlo/result.h"

namespace platform {

class NamedThread {
 public:
  struct Impl;  // platform/core/threads.cpp
  explicit NamedThread(std::unique_ptr<Impl> impl);
  NamedThread(NamedThread&&) noexcept;
  ~NamedThread();
  Impl& impl() { return *impl_; }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts `work` on a new thread with the given name and stack size (a reservation).
quarlo::Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size,
                                               std::function<void()> work);
// Waits without a time limit for the thread's end. A thread that is never joined is detached
// when its handle goes.
void join_thread(NamedThread thread);

}  // namespace platform
