// Coroutines on the async run time: detached tasks that wait without holding a worker thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace platform {

// The executor of the TaskRunner's worker threads (started at first use).
asio::any_io_executor task_executor();
// Runs `task` detached on the TaskRunner's worker threads; it resumes there after each wait. An
// exception that escapes it is a fatal stop.
void spawn_coroutine(asio::awaitable<void> task);

}  // namespace platform
