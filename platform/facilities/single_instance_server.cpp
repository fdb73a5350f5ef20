#include "platform/facilities/single_instance_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/file_lock.h"
#include "platform/posix/private_directory.h"

namespace platform::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

enum class Receipt { kIncomplete, kComplete, kRefused };

// Adds `bytes` to what a connection sent so far and tells what that is by now.
Receipt take_bytes(std::string& data, std::string_view bytes) {
  const std::size_t searched = std::max(data.size(), sizeof kMessageTag);
  data.append(bytes);
  if (data.size() > kMaxMessageBytes) return Receipt::kRefused;
  if (data.size() < sizeof kMessageTag) return Receipt::kIncomplete;
  std::uint32_t tag = 0;
  std::memcpy(&tag, data.data(), sizeof tag);
  if (tag != kMessageTag) return Receipt::kRefused;
  return data.find('\0', searched) != std::string::npos ? Receipt::kComplete : Receipt::kIncomplete;
}

// A connection whose message is coming in.
struct Pending {
  posix::UniqueFd connection;
  std::string data;
  Clock::time_point deadline;
};

bool is_own_user(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == ::geteuid();
}

// Takes what has arrived on `pending`; false when the connection is done with (delivered or
// dropped).
bool read_pending(Pending& pending, const Delivery& deliver) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(pending.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;  // closed, or failed, before the message was complete
    switch (take_bytes(pending.data, std::string_view(buffer, static_cast<std::size_t>(got)))) {
      case Receipt::kIncomplete:
        continue;
      case Receipt::kRefused:
        return false;
      case Receipt::kComplete:
        if (auto hand_over = decode_message(pending.data)) {
          deliver(std::move(*hand_over), std::move(pending.connection));
        }
        return false;
    }
  }
}

}  // namespace

void serve_hand_overs(int listener, const Delivery& deliver) {
  // Accepting must never wait: poll() does the waiting for the listener and every connection.
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  std::vector<Pending> pending;  // oldest first
  std::vector<pollfd> waits;
  for (;;) {
    waits.assign(1, pollfd{listener, POLLIN, 0});
    std::optional<Clock::time_point> next_deadline;
    for (const Pending& p : pending) {
      waits.push_back(pollfd{p.connection.get(), POLLIN, 0});
      if (!next_deadline || p.deadline < *next_deadline) next_deadline = p.deadline;
    }
    const int ready = ::poll(waits.data(), waits.size(),
                             next_deadline ? posix::poll_timeout(*next_deadline) : -1);
    if (ready < 0 && errno != EINTR) return;

    // The connections first: `waits` follows the order of `pending`.
    const Clock::time_point now = Clock::now();
    std::vector<Pending> kept;
    kept.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const bool readable = ready > 0 && waits[i + 1].revents != 0;
      if (readable && !read_pending(pending[i], deliver)) continue;
      if (now >= pending[i].deadline) continue;  // too slow: closed unanswered
      kept.push_back(std::move(pending[i]));
    }
    pending = std::move(kept);

    if (ready <= 0) continue;
    const short listening = waits[0].revents;
    if (listening & (POLLHUP | POLLERR | POLLNVAL)) return;  // shut down: the instance ends
    if (!(listening & POLLIN)) continue;
    for (;;) {
      const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          break;
        }
        return;
      }
      posix::UniqueFd connection(accepted);
      if (!is_own_user(connection.get())) continue;  // closed unread
      if (pending.size() >= kMaxPendingConnections) pending.erase(pending.begin());
      pending.push_back(Pending{std::move(connection), {}, Clock::now() + kReceiveLimit});
      // A message that is there already is taken at once.
      if (!read_pending(pending.back(), deliver)) pending.pop_back();
    }
  }
}

bool acknowledge(int connection) {
  return posix::write_all(connection, std::string_view(&kAcknowledgement, 1)) == 0;
}

void release_instance(const std::string& directory, int listener, SocketFile bound) {
  if (listener >= 0) ::shutdown(listener, SHUT_RDWR);  // ends the accepting thread's wait
  auto dir = posix::open_directory(directory);
  if (!dir) return;
  auto lock = posix::lock_file(dir->get(), directory, kLockName, std::nullopt);
  if (!lock) return;
  const std::string name(kSocketName);
  struct stat info {};
  if (::fstatat(dir->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<std::uint64_t>(info.st_dev) == bound.device &&
      static_cast<std::uint64_t>(info.st_ino) == bound.inode) {
    ::unlinkat(dir->get(), name.c_str(), 0);
  }
}

}  // namespace platform::single_instance
