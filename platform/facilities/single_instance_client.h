// The starting side of the single-instance protocol: hand the message over to the running
// instance, or become the first instance and hold the listening socket.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/facilities/single_instance_protocol.h"
#include "platform/posix/fd.h"
#include "quarlo/result.h"

namespace platform::single_instance {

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
quarlo::Result<Claim> claim_instance(const std::string& directory, std::string_view message,
                                     std::chrono::milliseconds take_limit = kTakeLimit);

}  // namespace platform::single_instance
