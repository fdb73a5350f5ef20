/*
 * Small loops over POSIX calls that try again after EINTR and report failures as an errno value
 * instead of throwing. UniqueFd gives up its descriptor before reporting or ignoring the close
 * result, so a descriptor is never closed twice.
 */
#include "platform/posix/fd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform::posix {

// Closes the old descriptor first and ignores the result; use close() to learn it.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // The descriptor is gone after close, whatever it answers (EINTR included): never close twice.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  // Starts with send() for MSG_NOSIGNAL. The first ENOTSOCK (a pipe or a file) switches to write()
  // for the rest of the call.
  bool socket = true;
  while (!bytes.empty()) {
    ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
    if (socket && n < 0 && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (!socket) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of a non-empty buffer that takes nothing would repeat for ever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_all(int fd, void* data, std::size_t size,
             std::optional<std::chrono::milliseconds> piece_timeout) {
  auto* bytes = static_cast<char*>(data);
  // -1 makes poll() wait without limit. A bound is clamped to [0, INT_MAX], and it applies to each
  // piece, not to the whole read: 5 s allows 5000 ms for every wait.
  int timeout_ms = -1;
  if (piece_timeout) {
    timeout_ms =
        piece_timeout->count() > INT_MAX ? INT_MAX : static_cast<int>(piece_timeout->count());
    if (timeout_ms < 0) timeout_ms = 0;
  }
  while (size > 0) {
    if (piece_timeout) {
      pollfd wait{fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (ready == 0) return ETIMEDOUT;
    }
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The stream ended before `size` bytes arrived.
    if (n == 0) return EPIPE;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  // Rounding up keeps a deadline 0.2 ms away from becoming 0, which would make poll() return at
  // once; it becomes 1. A deadline already past gives 0. The cap keeps the value within int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

int read_to_end(int fd, std::string& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace platform::posix
