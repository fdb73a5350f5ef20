// The reachability probe: can a TCP connection to the web application's host and port be opened
// right now? Only the handshake counts; nothing is sent, and every connection is closed at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "web/result.h"
#include "web/url.h"

// One address to try. IPv4 uses the first 4 bytes of `address`; IPv6 uses all 16 and carries the
// flow information and scope id that the resolver gave. Addresses are in network byte order, the
// port in host byte order.
struct Candidate {
  enum class Family : std::uint8_t { IPv4, IPv6 };
  Family family = Family::IPv4;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// How long one connection attempt may take to complete.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// Starts the system's socket library once per process where the system has one to start. POSIX
// sockets need no start, so here it does nothing; it stays the one place such a start belongs.
void winsock_init();

// The addresses to try for `host` at `port`, in resolver order. A dotted-decimal IPv4 address
// (no leading zeros) or a bracket-less IPv6 address is taken as it stands without asking the
// resolver; any other text (an IPv6 host in brackets included) goes to the system resolver.
web::Result<std::vector<Candidate>> resolve_host(std::string_view host, std::uint16_t port);

// Opens a TCP connection to `candidate` and closes it again; fails when it is refused,
// unreachable or not complete within `timeout`.
web::Result<void> connect_with_timeout(const Candidate& candidate,
                                       std::chrono::milliseconds timeout);

// True when a connection to one of the URL's host addresses at its effective port completes
// within kConnectTimeout of being started. False when the URL has no host or no effective port
// (no socket is opened then), when the host yields no address, or when every address failed.
bool probe_reachability(const web::Url& url);
