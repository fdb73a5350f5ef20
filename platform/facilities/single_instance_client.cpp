#include "platform/facilities/single_instance_client.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/posix/file_lock.h"
#include "platform/posix/private_directory.h"
#include "platform/posix/system_error.h"

namespace platform::single_instance {
namespace {

// A running instance that closes the connection unanswered is ending; ask again this often.
constexpr int kAttempts = 3;
// How often a second start looks whether the instance has taken its message.
constexpr auto kTakenPoll = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

// What is left until `deadline`, at least 0.
std::chrono::milliseconds time_left(Clock::time_point deadline) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

// Bounds the blocking calls of `fd` that wait for the peer to make room (connect to a full
// backlog, send into a full buffer) by `deadline`.
void limit_sending(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const long long micros = std::max<long long>(left.count(), 1000);
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(micros / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// The socket's address. A path too long for sun_path is reached through the directory's open
// descriptor instead (the kernel resolves /proc/self/fd/N as the directory itself).
quarlo::Result<sockaddr_un> socket_address(const std::string& directory, int dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = directory + "/" + std::string(kSocketName);
  if (path.size() >= sizeof address.sun_path) {
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(kSocketName);
  }
  if (path.size() >= sizeof address.sun_path) return quarlo::make_error(path + ": path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Whether the peer has read everything that was sent on `fd` (the kernel counts the bytes that
// wait in the peer's queue). Unknown counts as read: then only the acknowledgement tells.
bool peer_has_read_all(int fd) {
  int unread = 0;
  return ::ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0;
}

// kTaken: acknowledged. kDropped: closed unanswered. kUnanswered: not taken in time.
enum class Answer { kNobody, kTaken, kDropped, kUnanswered };

// Waits for the acknowledgement of a sent message: without limit once the instance has read the
// message (it may be busy with other hand-overs), else until `deadline`.
Answer await_acknowledgement(int fd, Clock::time_point deadline) {
  bool taken = false;
  for (;;) {
    if (!taken) taken = peer_has_read_all(fd);
    if (!taken && Clock::now() >= deadline) return Answer::kUnanswered;
    pollfd wait{fd, POLLIN, 0};
    const int timeout =
        taken ? -1 : std::min(posix::poll_timeout(deadline), static_cast<int>(kTakenPoll.count()));
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno != EINTR) return Answer::kDropped;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t got;
    do {
      got = ::recv(fd, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 1 && byte == kAcknowledgement ? Answer::kTaken : Answer::kDropped;
  }
}

// Connects to the socket in `directory` and hands `message` over when an instance of this user
// answers.
quarlo::Result<Answer> try_hand_over(const std::string& directory, int dir_fd,
                                     std::string_view message, Clock::time_point deadline) {
  const std::string path = directory + "/" + std::string(kSocketName);
  auto address = socket_address(directory, dir_fd);
  if (!address) return address.error();
  posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return posix::system_error("socket", errno);
  // A listener whose backlog is full makes connect wait; one that never accepts, for ever.
  limit_sending(fd.get(), deadline);
  int connected;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()),
                          sizeof(sockaddr_un));
  } while (connected != 0 && errno == EINTR && Clock::now() < deadline);
  if (connected != 0) {
    // No socket, or one that nobody listens on any more: no running instance.
    if (errno == ENOENT || errno == ECONNREFUSED) return Answer::kNobody;
    if (errno == EAGAIN || errno == EINTR) return Answer::kUnanswered;
    return posix::system_error(path, errno);
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return posix::system_error(path, errno);
  }
  if (peer.uid != ::geteuid()) return quarlo::make_error(path + ": answered by another user");
  limit_sending(fd.get(), deadline);
  if (const int error = posix::write_all(fd.get(), message); error != 0) {
    return error == EAGAIN || error == EWOULDBLOCK ? Answer::kUnanswered : Answer::kDropped;
  }
  // The running instance answers once both callbacks have run; that may take a while.
  return await_acknowledgement(fd.get(), deadline);
}

// Replaces whatever is at the socket's place (the caller holds the lock and nobody answered).
quarlo::Result<Claim> bind_listener(const std::string& directory, int dir_fd) {
  const std::string path = directory + "/" + std::string(kSocketName);
  const std::string name(kSocketName);
  auto address = socket_address(directory, dir_fd);
  if (!address) return address.error();
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT)
    return posix::system_error(path, errno);
  posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return posix::system_error("socket", errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) !=
          0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return posix::system_error(path, errno);
  }
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return posix::system_error(path, errno);
  Claim claim;
  claim.listener = std::move(fd);
  claim.bound =
      SocketFile{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return claim;
}

}  // namespace

quarlo::Result<Claim> claim_instance(const std::string& directory, std::string_view message,
                                     std::chrono::milliseconds take_limit) {
  auto dir = posix::open_directory(directory);
  if (!dir) return dir.error();
  const int dir_fd = dir->get();
  const Clock::time_point deadline = Clock::now() + take_limit;
  Claim unanswered;
  unanswered.unanswered = true;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto answer = try_hand_over(directory, dir_fd, message, deadline);
    if (!answer) return answer.error();
    if (*answer == Answer::kNobody) {
      // Nobody answered: check again under the lock, so that only one start binds.
      auto lock = posix::lock_file(dir_fd, directory, kLockName, time_left(deadline));
      if (!lock) return lock.error();
      if (!*lock) return unanswered;
      answer = try_hand_over(directory, dir_fd, message, deadline);
      if (!answer) return answer.error();
      if (*answer == Answer::kNobody) return bind_listener(directory, dir_fd);
    }
    if (*answer == Answer::kTaken) return Claim{true, false, posix::UniqueFd(), {}};
    if (*answer == Answer::kUnanswered) return unanswered;
    // Dropped: the running instance is ending; ask again.
  }
  return quarlo::make_error(directory + ": the running instance does not take the hand-over");
}

}  // namespace platform::single_instance
