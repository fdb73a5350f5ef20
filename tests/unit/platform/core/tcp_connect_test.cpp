// Resolving and connecting against loopback listeners only; the resolver and socket calls are
// counted, so tests can tell which road a lookup took.
#include "platform/core/tcp_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_net.h"

namespace {

using platform::connect_with_timeout;
using platform::resolve_host;
using platform::TcpAddress;
using platform::posix::UniqueFd;
using test_support::bind_loopback;
using test_support::expect_accepted_and_closed_by_peer;
using test_support::fill_accept_queue;
using test_support::g_getaddrinfo_calls;
using test_support::g_localhost_v6_first;
using test_support::g_socket_calls;
using test_support::LoopbackSocket;

TcpAddress loopback_v4(std::uint16_t port) {
  TcpAddress a;
  a.family = TcpAddress::Family::IPv4;
  a.address = {127, 0, 0, 1};
  a.port = port;
  return a;
}

// Dotted-decimal and IPv6 literals are parsed directly, so the counted getaddrinfo calls must not
// grow.
TEST(ResolveHost, LiteralsBypassTheResolver) {
  const int before = g_getaddrinfo_calls;

  auto v4 = resolve_host("127.0.0.1", 8080);
  ASSERT_TRUE(v4.ok()) << v4.error_text();
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0], loopback_v4(8080));

  auto v6 = resolve_host("::1", 443);
  ASSERT_TRUE(v6.ok()) << v6.error_text();
  ASSERT_EQ(v6->size(), 1u);
  TcpAddress expected;
  expected.family = TcpAddress::Family::IPv6;
  // ::1 is sixteen zero bytes except the last, which is 1.
  expected.address[15] = 1;
  expected.port = 443;
  EXPECT_EQ((*v6)[0], expected);

  EXPECT_EQ(g_getaddrinfo_calls - before, 0);
}

TEST(ResolveHost, NonCanonicalIPv4FormsGoToTheResolver) {
  // Leading zeros and hex are not the dotted-decimal form; the system resolver reads them as
  // numbers itself, so no query leaves the machine.
  for (const char* host : {"127.000.0.1", "0x7f.0.0.1"}) {
    // Each of these forms costs exactly one counted resolver call and still yields 127.0.0.1.
    const int before = g_getaddrinfo_calls;
    auto result = resolve_host(host, 80);
    EXPECT_EQ(g_getaddrinfo_calls - before, 1) << host;
    ASSERT_TRUE(result.ok()) << host << ": " << result.error_text();
    ASSERT_EQ(result->size(), 1u) << host;
    EXPECT_EQ((*result)[0], loopback_v4(80)) << host;
  }
}

// The expected list comes straight from getaddrinfo, with each IPv4 or IPv6 entry converted and
// given port 4711. resolve_host must return the same entries in the same order, keeping the IPv6
// flowinfo and scope id.
TEST(ResolveHost, NamesFollowTheResolverOrderWithThePortReplaced) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(::getaddrinfo("localhost", nullptr, &hints, &list), 0);
  std::vector<TcpAddress> expected;
  for (addrinfo* e = list; e != nullptr; e = e->ai_next) {
    TcpAddress c;
    c.port = 4711;
    if (e->ai_family == AF_INET) {
      std::memcpy(c.address.data(), &reinterpret_cast<sockaddr_in*>(e->ai_addr)->sin_addr, 4);
    } else if (e->ai_family == AF_INET6) {
      const auto* a = reinterpret_cast<sockaddr_in6*>(e->ai_addr);
      c.family = TcpAddress::Family::IPv6;
      std::memcpy(c.address.data(), &a->sin6_addr, 16);
      c.flowinfo = a->sin6_flowinfo;
      c.scope_id = a->sin6_scope_id;
    } else {
      // Entries of other families are skipped, as resolve_host is expected to skip them.
      continue;
    }
    expected.push_back(c);
  }
  ::freeaddrinfo(list);

  auto result = resolve_host("localhost", 4711);
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_EQ(*result, expected);
}

TEST(ResolveHost, RefusesHostTextWithNulByte) {
  const int before = g_getaddrinfo_calls;
  // The string_view is 10 bytes long with a NUL inside. It is refused before the resolver, whose
  // C-string interface would see only "local".
  EXPECT_FALSE(resolve_host(std::string_view("local\0host", 10), 80).ok());
  EXPECT_EQ(g_getaddrinfo_calls - before, 0);
}

TEST(ConnectWithTimeout, RefusedPortFailsWithoutWaitingForTheTimeout) {
  const LoopbackSocket closed = bind_loopback(AF_INET, 0, -1);
  const auto start = std::chrono::steady_clock::now();
  // A time-out far beyond what a busy machine needs for a refusal on loopback.
  auto result = connect_with_timeout(loopback_v4(closed.port), std::chrono::seconds(60));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error_text().find("refused"), std::string::npos) << result.error_text();
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST(ConnectWithTimeout, FullAcceptQueueRunsIntoTheTimeout) {
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 0);
  // With the listener's pending queue filled, the next connect gets no answer and can only end by
  // the 300 ms time-out, never earlier.
  const std::vector<UniqueFd> pending = fill_accept_queue(listener.port);
  const auto start = std::chrono::steady_clock::now();
  auto result = connect_with_timeout(loopback_v4(listener.port), std::chrono::milliseconds(300));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error_text().find("timed out"), std::string::npos) << result.error_text();
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

// g_localhost_v6_first switches which of localhost's two addresses the counted resolver reports
// first; resolve_host must keep either order. The flag is restored to true afterwards.
TEST(ResolveHost, LocalhostKeepsTheResolverOrder) {
  for (const bool v6_first : {true, false}) {
    g_localhost_v6_first = v6_first;
    auto resolved = resolve_host("localhost", 1);
    ASSERT_TRUE(resolved.ok()) << resolved.error_text();
    ASSERT_EQ(resolved->size(), 2u);
    EXPECT_EQ((*resolved)[0].family,
              v6_first ? TcpAddress::Family::IPv6 : TcpAddress::Family::IPv4);
    EXPECT_EQ((*resolved)[1].family,
              v6_first ? TcpAddress::Family::IPv4 : TcpAddress::Family::IPv6);
  }
  g_localhost_v6_first = true;
}

TEST(ConnectWithTimeout, AcceptingPortSucceedsAndClosesTheConnection) {
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 8);
  auto result = connect_with_timeout(loopback_v4(listener.port), std::chrono::seconds(3));
  EXPECT_TRUE(result.ok()) << result.error_text();
  // The listener sees the connection accepted and then closed by the other side, so a successful
  // connect_with_timeout does not keep the socket open.
  expect_accepted_and_closed_by_peer(listener.fd.get());
}

}  // namespace
