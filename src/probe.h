// The reachability probe: can a TCP connection to the web application's host and port be opened
// right now? Only the handshake counts; nothing is sent, and every connection is closed at once.
#pragma once

#include <chrono>

#include "web/url.h"

namespace shell {

// How long one connection attempt may take to complete.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// True when a connection to one of the URL's host addresses at its effective port completes
// within kConnectTimeout of being started. False when the URL has no host or no effective port
// (no socket is opened then), when the host yields no address, or when every address failed.
bool probe_reachability(const web::Url& url);

}  // namespace shell
