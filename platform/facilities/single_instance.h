// SingleInstanceGuard ("single-instance"): one running instance per application identifier; a
// second start hands its arguments and working directory to the running one.
//
// The running instance listens on a Unix-domain stream socket in a directory that only the user
// can enter ($XDG_RUNTIME_DIR/<identifier>/, else /tmp/<identifier>-<uid>/). A second start
// connects, sends one message (the tag 1542 as a native-order u32, then the UTF-8 text
// "cwd|arg|arg…" and one NUL byte), waits for a one-byte acknowledgement and ends with exit
// code 0. The running instance reads messages of its own user only, and on the main thread runs
// the LinkSchemeReceiver's step and then the activation callback before it acknowledges.
// It reads the messages of all connections side by side, each within a bounded time, so that a
// peer that stalls delays nobody. A second start whose message the instance has not taken within
// kTakeLimit gives up (a frozen instance, or a listener that never accepts); once the message is
// taken it waits for the acknowledgement however busy the instance is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/facility.h"
#include "platform/posix/fd.h"

namespace platform {

// Called in the running instance for each hand-over: the second start's arguments (program path
// first) and its working directory.
using ActivationCallback =
    std::function<void(AppRef app, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  ActivationCallback on_activation;
};

// The guard's managed state, stored when the facility is set up.
struct SingleInstanceState {
  std::string identifier;
  std::shared_ptr<const ActivationCallback> on_activation;
  std::string socket_path;
};

namespace single_instance {

inline constexpr std::uint32_t kMessageTag = 1542;
// How long a second start waits for the running instance to take its message.
inline constexpr std::chrono::milliseconds kTakeLimit = std::chrono::seconds(30);
// How long the running instance waits for the whole message of one connection.
inline constexpr std::chrono::milliseconds kReceiveLimit = std::chrono::seconds(5);
// Connections whose message is still coming in; beyond it the oldest is dropped.
inline constexpr std::size_t kMaxPendingConnections = 64;
// What a second start writes when it gives up, before it ends with exit code 1.
inline constexpr std::string_view kNotAnsweringText =
    "Quarlo Desktop antwortet nicht. Bitte beenden Sie die laufende Instanz und starten Sie "
    "erneut.";
// The most a hand-over may take: tag, text and NUL. Longer messages are dropped.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
inline constexpr char kAcknowledgement = '\x06';
inline constexpr std::string_view kSocketName = "single-instance";
inline constexpr std::string_view kLockName = "single-instance.lock";

// What a second start hands over.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The message of a second start: tag, then cwd and "|" before each argument, then one NUL.
std::string encode_message(std::string_view cwd, const std::vector<std::string>& args);
// The receiving side: the tag must be 1542; the text runs up to the first NUL (which must be
// there), is decoded as UTF-8 with every invalid sequence replaced by U+FFFD and split at every
// "|": the working directory first, then the arguments. An argument that contained "|" arrives as
// several.
std::optional<HandOver> decode_message(std::string_view bytes);

// The directory that holds the socket and the lock file, created with mode 0700 when missing:
// `runtime_dir`/<identifier> when `runtime_dir` is an absolute path to a directory of the user
// that nobody else may enter, else `fallback_root`/<identifier>-<uid>. An existing directory must
// be a real directory (no symbolic link), owned by the user, without permissions for others.
web::Result<std::string> instance_directory(std::optional<std::string_view> runtime_dir,
                                            std::string_view identifier,
                                            std::string_view fallback_root = "/tmp");

// The file that a listening socket is bound to, to tell it from a later one at the same path.
struct SocketFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The outcome of a start: this process is the first instance and holds the listening socket, a
// running instance took and acknowledged `message`, or an instance holds the socket but did not
// take the message in time.
struct Claim {
  bool handed_over = false;
  bool unanswered = false;
  posix::UniqueFd listener;  // the first instance's listening socket
  SocketFile bound;
};
// Hands `message` to the instance that answers on the socket in `directory`, or becomes the
// first instance there. The check and the bind happen under an exclusive flock on the lock file,
// so that of two starts at the same moment exactly one binds; a socket that nobody answers on is
// stale and replaced. An instance of another user is never talked to. `take_limit` bounds the
// wait for an instance that does not take the message (and for the lock), not the wait for the
// acknowledgement of a message it took.
web::Result<Claim> claim_instance(const std::string& directory, std::string_view message,
                                  std::chrono::milliseconds take_limit = kTakeLimit);

// Receives one message of each connection to `listener`, until the listener is shut down, and
// hands each complete one over with its connection (which waits for the acknowledgement).
// Connections are read side by side; one is closed unanswered when its peer is another user, or
// when its message is malformed, longer than kMaxMessageBytes or not complete within
// kReceiveLimit.
using Delivery = std::function<void(HandOver hand_over, posix::UniqueFd connection)>;
void serve_hand_overs(int listener, const Delivery& deliver);
// Sends the acknowledgement that lets the second start end.
bool acknowledge(int connection);

// Stops accepting on `listener` and, under the lock, removes the socket in `directory` when it is
// still the file that `bound` names (a later instance may have replaced it in the meantime).
void release_instance(const std::string& directory, int listener, SocketFile bound);

}  // namespace single_instance

class SingleInstanceGuard final : public Facility {
 public:
  explicit SingleInstanceGuard(SingleInstanceOptions options)
      : on_activation_(
            std::make_shared<const ActivationCallback>(std::move(options.on_activation))) {}
  std::string_view name() const override { return "single-instance"; }
  // A second start ends here, with exit code 0, once the running instance acknowledged it.
  web::Result<void> initialize(App& app) override;
  void on_exit(App& app) override;

 private:
  std::shared_ptr<const ActivationCallback> on_activation_;
  std::string directory_;
  int listener_ = -1;  // owned by the accepting thread, which lives until the process ends
  single_instance::SocketFile bound_;
};

}  // namespace platform
