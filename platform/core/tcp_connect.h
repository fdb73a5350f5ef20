// TCP reachability in the system's own terms: the addresses of a host, and one connection attempt
// with a time-out. Nothing is sent; a connection that completes is closed at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quarlo/result.h"

namespace platform {

// One address to try. IPv4 uses the first 4 bytes of `address`; IPv6 uses all 16 and carries the
// flow information and scope id that the resolver gave. Addresses are in network byte order, the
// port in host byte order.
struct TcpAddress {
  enum class Family : std::uint8_t { IPv4, IPv6 };
  Family family = Family::IPv4;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;

  friend bool operator==(const TcpAddress&, const TcpAddress&) = default;
};

// Starts the system's socket library once per process where the system has one to start;
// resolve_host and connect_with_timeout call it themselves. POSIX sockets need no start, so here
// it does nothing.
void winsock_init();

// The addresses to try for `host` at `port`, in resolver order. A dotted-decimal IPv4 address
// (no leading zeros) or a bracket-less IPv6 address is taken as it stands without asking the
// resolver; any other text (an IPv6 host in brackets included) goes to the system resolver.
quarlo::Result<std::vector<TcpAddress>> resolve_host(std::string_view host, std::uint16_t port);

// Opens a TCP connection to `address` and closes it again; fails when it is refused,
// unreachable or not complete within `timeout`.
quarlo::Result<void> connect_with_timeout(const TcpAddress& address,
                                          std::chrono::milliseconds timeout);

}  // namespace platform
