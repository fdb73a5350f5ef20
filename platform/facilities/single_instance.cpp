#include "platform/facilities/single_instance.h"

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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/state.h"
#include "platform/core/tasks.h"
#include "platform/core/threads.h"
#include "platform/core/user_dirs.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/private_directory.h"
#include "platform/posix/system_error.h"
#include "web/utf8.h"

namespace platform {
namespace single_instance {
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

// Milliseconds left until `deadline`, at least 0, for poll().
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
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

bool is_valid_utf8(std::string_view bytes) { return web::is_valid_utf8(bytes); }

// The working directory, or "" when it cannot be read or not be carried by the message.
std::string current_directory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (std::size_t{1} << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // A "|" would split it into an argument of its own.
  if (buffer.find('|') != std::string::npos || !is_valid_utf8(buffer)) return {};
  return buffer;
}

// The socket's address. A path too long for sun_path is reached through the directory's open
// descriptor instead (the kernel resolves /proc/self/fd/N as the directory itself).
web::Result<sockaddr_un> socket_address(const std::string& directory, int dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = directory + "/" + std::string(kSocketName);
  if (path.size() >= sizeof address.sun_path) {
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(kSocketName);
  }
  if (path.size() >= sizeof address.sun_path) return web::make_error(path + ": path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

web::Result<posix::UniqueFd> open_directory(const std::string& directory) {
  posix::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return posix::system_error(directory, errno);
  return dir;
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
        taken ? -1 : std::min(millis_until(deadline), static_cast<int>(kTakenPoll.count()));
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
web::Result<Answer> try_hand_over(const std::string& directory, int dir_fd,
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
  if (peer.uid != ::geteuid()) return web::make_error(path + ": answered by another user");
  limit_sending(fd.get(), deadline);
  if (const int error = posix::write_all(fd.get(), message); error != 0) {
    return error == EAGAIN || error == EWOULDBLOCK ? Answer::kUnanswered : Answer::kDropped;
  }
  // The running instance answers once both callbacks have run; that may take a while.
  return await_acknowledgement(fd.get(), deadline);
}

// Replaces whatever is at the socket's place (the caller holds the lock and nobody answered).
web::Result<Claim> bind_listener(const std::string& directory, int dir_fd) {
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

std::string encode_message(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message(sizeof kMessageTag, '\0');
  std::memcpy(message.data(), &kMessageTag, sizeof kMessageTag);
  message.append(cwd);
  for (const std::string& arg : args) message.append("|").append(arg);
  message.push_back('\0');
  return message;
}

std::optional<HandOver> decode_message(std::string_view bytes) {
  std::uint32_t tag = 0;
  if (bytes.size() < sizeof tag) return std::nullopt;
  std::memcpy(&tag, bytes.data(), sizeof tag);
  if (tag != kMessageTag) return std::nullopt;
  bytes.remove_prefix(sizeof tag);
  const std::size_t end = bytes.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string text = web::utf8_lossy(bytes.substr(0, end));

  HandOver hand_over;
  std::size_t start = text.find('|');
  hand_over.cwd = text.substr(0, start);
  while (start != std::string::npos) {
    const std::size_t next = text.find('|', start + 1);
    hand_over.args.push_back(
        text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1));
    start = next;
  }
  return hand_over;
}

web::Result<std::string> instance_directory(std::optional<std::string_view> runtime_dir,
                                            std::string_view identifier,
                                            std::string_view fallback_root) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return web::make_error("unusable application identifier `" + std::string(identifier) + "`");
  }
  std::string path;
  if (runtime_dir && is_private_runtime_directory(*runtime_dir)) {
    path = std::string(*runtime_dir) + "/" + std::string(identifier);
  } else {
    path = std::string(fallback_root) + "/" + std::string(identifier) + "-" +
           std::to_string(::geteuid());
  }
  if (auto made = posix::open_private_directory(path); !made) return made.error();
  return path;
}

web::Result<Claim> claim_instance(const std::string& directory, std::string_view message,
                                  std::chrono::milliseconds take_limit) {
  auto dir = open_directory(directory);
  if (!dir) return dir.error();
  const int dir_fd = dir->get();
  const Clock::time_point deadline = Clock::now() + take_limit;
  Claim unanswered;
  unanswered.unanswered = true;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto answer = try_hand_over(directory, dir_fd, message, deadline);
    if (!answer) return answer.error();
    if (*answer == Answer::kTaken) return Claim{true, false, posix::UniqueFd(), {}};
    if (*answer == Answer::kUnanswered) return unanswered;
    if (*answer == Answer::kDropped) continue;

    // Nobody answered: check again under the lock, so that only one start binds.
    auto lock = posix::lock_file(dir_fd, directory, kLockName, time_left(deadline));
    if (!lock) return lock.error();
    if (!*lock) return unanswered;
    answer = try_hand_over(directory, dir_fd, message, deadline);
    if (!answer) return answer.error();
    if (*answer == Answer::kTaken) return Claim{true, false, posix::UniqueFd(), {}};
    if (*answer == Answer::kUnanswered) return unanswered;
    if (*answer == Answer::kDropped) continue;
    return bind_listener(directory, dir_fd);
  }
  return web::make_error(directory + ": the running instance does not take the hand-over");
}

namespace {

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
    const int ready =
        ::poll(waits.data(), waits.size(), next_deadline ? millis_until(*next_deadline) : -1);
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
  auto dir = open_directory(directory);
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

}  // namespace single_instance

namespace {

// Takes the hand-overs of later starts until the listener is shut down. Each is handled on the
// main thread and acknowledged there.
void accept_hand_overs(int listener, AppRef app,
                       std::shared_ptr<const ActivationCallback> on_activation) {
  single_instance::serve_hand_overs(
      listener, [&](single_instance::HandOver hand_over, posix::UniqueFd connection) {
        auto shared = std::make_shared<posix::UniqueFd>(std::move(connection));
        // When the loop has ended the task is dropped, and the connection closes unanswered.
        (void)post_to_main_thread(
            [app, on_activation, shared, hand_over = std::move(hand_over)]() mutable {
              forward_link_arguments(*app, hand_over.args);
              if (*on_activation)
                (*on_activation)(app, std::move(hand_over.args), std::move(hand_over.cwd));
              (void)single_instance::acknowledge(shared->get());
            });
      });
}

}  // namespace

web::Result<void> SingleInstanceGuard::initialize(App& app) {
  const std::string& identifier = app.app_config().identifier;
  const std::optional<std::string> runtime_dir = runtime_directory_from_environment();
  auto directory = single_instance::instance_directory(
      runtime_dir ? std::optional<std::string_view>(*runtime_dir) : std::nullopt, identifier);
  if (!directory) return web::make_error("single instance: " + directory.error_text());

  const std::string message = single_instance::encode_message(single_instance::current_directory(),
                                                              read_program_arguments());
  auto claimed = single_instance::claim_instance(*directory, message);
  if (!claimed) return web::make_error("single instance: " + claimed.error_text());
  if (claimed->handed_over) {
    // The running instance has handled this start: end before anything else is set up.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (claimed->unanswered) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(single_instance::kNotAnsweringText.size()),
                 single_instance::kNotAnsweringText.data());
    std::fflush(nullptr);
    std::_Exit(1);
  }

  directory_ = *directory;
  bound_ = claimed->bound;
  listener_ = claimed->listener.release();
  manage_state(app,
               SingleInstanceState{identifier, on_activation_,
                                   directory_ + "/" + std::string(single_instance::kSocketName)});
  auto thread = spawn_named_thread(
      "single-instance", 256 * 1024,
      [listener = listener_, app = clone_app_ref(app), on_activation = on_activation_] {
        accept_hand_overs(listener, app, on_activation);
      });
  if (!thread) return web::make_error("single instance: " + thread.error_text());
  return {};
}

void SingleInstanceGuard::on_exit(App&) {
  if (listener_ < 0) return;
  single_instance::release_instance(directory_, listener_, bound_);
}

}  // namespace platform
