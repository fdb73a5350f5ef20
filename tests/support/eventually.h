// Waiting in tests for something that happens on another thread or in another process: a
// deadline that only a hang reaches, since CI may run on two cores that are busy with other work.
#pragma once

#include <chrono>
#include <thread>

namespace quarlo_test {

inline constexpr std::chrono::seconds kHangDeadline{120};

// Polls `done` until it answers true or `deadline` has passed; answers its last answer.
template <typename Done>
bool eventually(Done&& done, std::chrono::steady_clock::duration deadline = kHangDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quarlo_test
