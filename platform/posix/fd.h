// Owned file descriptors and whole reads and writes, for the platform's POSIX implementation
// files (core, facilities, the GTK backend and its web-process extension). The shell above the
// platform never sees a descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::posix {

// A file descriptor that is closed when it goes. -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the held descriptor now: 0, or the errno of the failed close (a writer learns so that
  // its data did not arrive). Holds none afterwards either way.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, again after EINTR and after short writes. On a socket a peer that is gone
// is the error EPIPE, never the signal SIGPIPE. 0 when every byte is written, else the errno of
// the failed write (EAGAIN on a full non-blocking descriptor).
int write_all(int fd, std::string_view bytes);

// Reads exactly `size` bytes, again after EINTR and after short reads; with `piece_timeout`, waits
// at most that long for each piece. 0 when all arrived; else the errno of the failed read or wait,
// ETIMEDOUT when a piece did not come in time, or EPIPE when the stream ended first.
int read_all(int fd, void* data, std::size_t size,
             std::optional<std::chrono::milliseconds> piece_timeout = std::nullopt);

// The time from now until `deadline` in whole milliseconds (rounded up), as poll() takes it: at
// least 0, at most 2^30.
int poll_timeout(std::chrono::steady_clock::time_point deadline);

// Reads to the end of the stream, again after EINTR, appending to `out`. 0, or the errno of the
// failed read (what was read before stays in `out`).
int read_to_end(int fd, std::string& out);

}  // namespace platform::posix
