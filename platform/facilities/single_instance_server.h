// The running instance's side of the single-instance protocol: it reads the messages of all
// connections side by side, each within a bounded time, so that a peer that stalls delays nobody.
#pragma once

#include <functional>
#include <string>

#include "platform/facilities/single_instance_protocol.h"
#include "platform/posix/fd.h"

namespace platform::single_instance {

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

}  // namespace platform::single_instance
