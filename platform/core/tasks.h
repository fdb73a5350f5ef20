// Tasks: the async run time (worker threads, started at first use) and the main thread's queue.
#pragma once

#include <functional>

namespace platform {

void runtime_once_init();
// Runs `task` detached on a worker thread.
void spawn_task(std::function<void()> task);
// Runs `fn` on the main (event-loop) thread; false when the loop no longer runs.
bool post_to_main_thread(std::function<void()> fn);

}  // namespace platform
