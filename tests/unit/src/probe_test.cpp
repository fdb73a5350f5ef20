// The probe against loopback listeners only. The resolver and socket calls are counted, so tests
// can tell which road a probe took.
#include "src/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/loopback_net.h"

namespace shell {
namespace {

using platform::posix::UniqueFd;
using test_support::bind_loopback;
using test_support::expect_accepted_and_closed_by_peer;
using test_support::fill_accept_queue;
using test_support::g_getaddrinfo_calls;
using test_support::g_localhost_v6_first;
using test_support::g_socket_calls;
using test_support::LoopbackSocket;

// On a parse failure this reports it and returns a default Url, so the test goes on and fails on
// its own expectation.
web::Url parse(const std::string& text) {
  auto url = web::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? std::move(url).value() : web::Url{};
}

TEST(ProbeReachability, AcceptingPortAnswersTrueAndLeavesNoConnectionOpen) {
  // Port 0 lets the system choose a free port, and listener.port reports the one it chose.
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 8);
  // The counters only ever grow, so each test takes a snapshot and compares differences rather
  // than absolute values.
  const int resolver_before = g_getaddrinfo_calls;
  const int sockets_before = g_socket_calls;
  EXPECT_TRUE(probe_reachability(parse("http://127.0.0.1:" + std::to_string(listener.port) + "/")));
  EXPECT_EQ(g_getaddrinfo_calls - resolver_before, 0) << "an IPv4 host went to the resolver";
  // A literal IPv4 host needs no resolver and gives one address, so the probe opens exactly one
  // socket.
  EXPECT_EQ(g_socket_calls - sockets_before, 1) << "an IPv4 host is exactly one candidate";
  // The probe's connection must have been accepted and then closed by the probe, so no connection
  // stays open.
  expect_accepted_and_closed_by_peer(listener.fd.get());
}

TEST(ProbeReachability, RefusedPortAnswersFalse) {
  // The test expects a probe to this -1 listener to be refused.
  const LoopbackSocket closed = bind_loopback(AF_INET, 0, -1);
  EXPECT_FALSE(probe_reachability(parse("https://127.0.0.1:" + std::to_string(closed.port) + "/")));
}

// An explicit port wins over https's default port 443.
TEST(ProbeReachability, HttpsAddressWithAPortIsProbedOnThatPort) {
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 8);
  EXPECT_TRUE(
      probe_reachability(parse("https://127.0.0.1:" + std::to_string(listener.port) + "/")));
  expect_accepted_and_closed_by_peer(listener.fd.get());
}

TEST(ProbeReachability, FullAcceptQueueAnswersFalseAfterTheTimeout) {
  // With a backlog of 0 and the queue then filled, a connect is neither accepted nor refused, so
  // the probe can only give up on its timeout.
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 0);
  const std::vector<UniqueFd> pending = fill_accept_queue(listener.port);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      probe_reachability(parse("http://127.0.0.1:" + std::to_string(listener.port) + "/")));
  // About three seconds per address; the band leaves room for a slow machine.
  const auto waited = std::chrono::steady_clock::now() - start;
  // The band brackets the expected three-second timeout for one address: at least 2.9 s and at
  // most 4.5 s.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LE(waited, std::chrono::milliseconds(4500));
}

TEST(ProbeReachability, NoHostOrNoEffectivePortOpensNothing) {
  const int resolver_before = g_getaddrinfo_calls;
  const int sockets_before = g_socket_calls;
  // A custom scheme and an unknown scheme have no default port, and mailto has no host. Both
  // counters stay unchanged, so all three are rejected before any resolver or socket call.
  EXPECT_FALSE(probe_reachability(parse("quarlo://127.0.0.1/open")));
  EXPECT_FALSE(probe_reachability(parse("foo://localhost/")));
  EXPECT_FALSE(probe_reachability(parse("mailto:someone@localhost")));
  EXPECT_EQ(g_getaddrinfo_calls - resolver_before, 0);
  EXPECT_EQ(g_socket_calls - sockets_before, 0);
}

TEST(ProbeReachability, NameThatDoesNotExistAnswersFalse) {
  const int sockets_before = g_socket_calls;
  // The .invalid top-level name is reserved and never resolves.
  EXPECT_FALSE(probe_reachability(parse("https://quarlo-probe-test.invalid/")));
  // When resolution fails, no socket is created.
  EXPECT_EQ(g_socket_calls - sockets_before, 0);
}

TEST(ProbeReachability, LocalhostMovesOnFromARefusingAddressToAnAcceptingOne) {
  for (const bool v6_first : {true, false}) {
    SCOPED_TRACE(v6_first ? "::1 first" : "127.0.0.1 first");
    // This flag sets which localhost address the test resolver lists first, and the loop tries
    // both orders.
    g_localhost_v6_first = v6_first;
    // The first address in resolver order refuses, the other one accepts on the same port.
    const LoopbackSocket accepting = bind_loopback(v6_first ? AF_INET : AF_INET6, 0, 8);
    const LoopbackSocket refusing =
        bind_loopback(v6_first ? AF_INET6 : AF_INET, accepting.port, -1);
    EXPECT_TRUE(
        probe_reachability(parse("http://localhost:" + std::to_string(accepting.port) + "/")));
    expect_accepted_and_closed_by_peer(accepting.fd.get());
  }
  // Puts back the default order so later tests see ::1 first again.
  g_localhost_v6_first = true;
}

}  // namespace
}  // namespace shell
