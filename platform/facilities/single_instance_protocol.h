// The single-instance hand-over protocol: a second start hands its arguments and working
// directory to the running instance over a Unix-domain stream socket in the instance directory.
//
// A second start connects, sends one message (the tag 1542 as a native-order u32, then the UTF-8
// text "cwd|arg|arg…" and one NUL byte), waits for a one-byte acknowledgement and ends with exit
// code 0. The running instance reads messages of its own user only. A second start whose message
// the instance has not taken within kTakeLimit gives up; once the message is taken it waits for
// the acknowledgement however busy the instance is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::single_instance {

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

// The file that a listening socket is bound to, to tell it from a later one at the same path.
struct SocketFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

}  // namespace platform::single_instance
