// Loopback sockets for the tests of TCP connections, and the resolver and socket calls of the
// program under test interposed so that a test can tell which road a connection took. Include it
// in one file per test program: it defines getaddrinfo and socket for the whole program.
//
// The resolver's answers are fixed here, so no test ever asks a name server: "localhost" gives
// ::1 and then 127.0.0.1 (or the reverse, see g_localhost_v6_first), names under ".invalid" do
// not exist; any other name goes to the system resolver.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/posix/fd.h"
#include "tests/support/eventually.h"

namespace test_support {

inline constexpr int kHangDeadlineMs =
    static_cast<int>(std::chrono::milliseconds(quarlo_test::kHangDeadline).count());

inline std::atomic<int> g_getaddrinfo_calls{0};
inline std::atomic<int> g_socket_calls{0};
inline std::atomic<bool> g_localhost_v6_first{true};

// One resolver entry in one malloc block, as glibc's freeaddrinfo expects.
inline addrinfo* fake_entry(int family, addrinfo* next) {
  const std::size_t address_size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  auto* block = static_cast<unsigned char*>(std::calloc(1, sizeof(addrinfo) + address_size));
  auto* entry = reinterpret_cast<addrinfo*>(block);
  entry->ai_family = family;
  entry->ai_socktype = SOCK_STREAM;
  entry->ai_protocol = IPPROTO_TCP;
  entry->ai_addrlen = static_cast<socklen_t>(address_size);
  entry->ai_addr = reinterpret_cast<sockaddr*>(block + sizeof(addrinfo));
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(entry->ai_addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
  }
  entry->ai_next = next;
  return entry;
}

inline bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A TCP socket bound to a loopback address; `listen_backlog` < 0 leaves it bound but not
// listening, so connections to its port are refused while the port stays taken.
struct LoopbackSocket {
  platform::posix::UniqueFd fd;
  std::uint16_t port = 0;
};

inline LoopbackSocket bind_loopback(int family, std::uint16_t port, int listen_backlog) {
  LoopbackSocket s{platform::posix::UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  EXPECT_GE(s.fd.get(), 0);
  int one = 1;
  if (family == AF_INET6) ::setsockopt(s.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  }
  if (::bind(s.fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ADD_FAILURE() << "bind: " << std::strerror(errno);
    return s;
  }
  if (listen_backlog >= 0) {
    EXPECT_EQ(::listen(s.fd.get(), listen_backlog), 0);
  }
  length = sizeof storage;
  ::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  s.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return s;
}

// The accepted connection's peer has closed it without sending anything.
inline void expect_accepted_and_closed_by_peer(int listener) {
  pollfd wait_accept{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&wait_accept, 1, kHangDeadlineMs), 1) << "no connection reached the listener";
  platform::posix::UniqueFd conn(::accept(listener, nullptr, nullptr));
  ASSERT_GE(conn.get(), 0);
  pollfd wait_data{conn.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&wait_data, 1, kHangDeadlineMs), 1);
  char byte = 0;
  EXPECT_EQ(::recv(conn.get(), &byte, 1, 0), 0) << "the probe sent data or kept the connection";
}

// Fills the accept queue of a listener with backlog 0 by connections that nobody accepts, until
// the next handshake no longer completes (its SYN is dropped). The sockets stay open.
inline std::vector<platform::posix::UniqueFd> fill_accept_queue(std::uint16_t port) {
  std::vector<platform::posix::UniqueFd> pending;
  for (int i = 0; i < 16; ++i) {
    platform::posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    bool completed = rc == 0;
    if (rc != 0 && errno == EINPROGRESS) {
      // A handshake on loopback completes in the kernel at once unless its SYN was dropped.
      pollfd p{fd.get(), POLLOUT, 0};
      completed = ::poll(&p, 1, 1000) == 1;
    }
    pending.push_back(std::move(fd));
    if (!completed) return pending;
  }
  ADD_FAILURE() << "the accept queue never filled up";
  return pending;
}

}  // namespace test_support

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  ++test_support::g_getaddrinfo_calls;
  const std::string_view host = name ? name : "";
  if (host == "localhost") {
    const bool v6_first = test_support::g_localhost_v6_first;
    *result =
        test_support::fake_entry(v6_first ? AF_INET6 : AF_INET,
                                 test_support::fake_entry(v6_first ? AF_INET : AF_INET6, nullptr));
    return 0;
  }
  if (test_support::ends_with(host, ".invalid")) return EAI_NONAME;
  return real(name, service, hints, result);
}

extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Fn = int (*)(int, int, int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "socket"));
  ++test_support::g_socket_calls;
  return real(domain, type, protocol);
}
