// The probe against loopback listeners only. The resolver and socket calls are counted by
// interposing them in this program, so tests can tell which road a probe took.
#include "src/probe.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {
std::atomic<int> g_getaddrinfo_calls{0};
std::atomic<int> g_socket_calls{0};
}  // namespace

namespace {
// The resolver's answers that this program fixes itself, so no test ever asks a name server:
// "localhost" gives ::1 and then 127.0.0.1 (or the reverse), names under ".invalid" do not
// exist. The answer's entries come from one malloc block each, as glibc's freeaddrinfo expects.
std::atomic<bool> g_localhost_v6_first{true};

// Allocates one zeroed block that holds the addrinfo followed by its socket address, and puts the
// new entry in front of `next`, so a two-entry list is built by nesting calls from the tail.
// Because calloc zeroes the block, the port, the canonical name and the remaining fields stay
// zero.
addrinfo* fake_entry(int family, addrinfo* next) {
  // AF_INET gets a sockaddr_in; any other family is treated as IPv6 and gets a sockaddr_in6 with
  // the ::1 loopback address.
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

// The length check comes first so that substr never starts before the text. For example
// "x.invalid" (9 characters) against ".invalid" (8) compares from offset 1, and an empty text
// gives false.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
}  // namespace

// Defined in the program itself, so the dynamic linker binds calls to getaddrinfo, including those
// made by resolve_host, to this function. Names it does not answer are passed on to the next
// definition, found through RTLD_NEXT. Every call is counted, the faked ones included.
extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // Looked up once, on the first call; the function-local static is initialised only once even
  // when several threads call at the same time.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  ++g_getaddrinfo_calls;
  // A null name becomes empty text, which matches neither fake rule and goes to the real resolver.
  const std::string_view host = name ? name : "";
  // The match is exact and case-sensitive: "LOCALHOST" would reach the real resolver. The service
  // and the hints are ignored for this name.
  if (host == "localhost") {
    const bool v6_first = g_localhost_v6_first;
    *result = fake_entry(v6_first ? AF_INET6 : AF_INET,
                         fake_entry(v6_first ? AF_INET : AF_INET6, nullptr));
    return 0;
  }
  // Fails without writing to `result`, so callers get no list to free.
  if (ends_with(host, ".invalid")) return EAI_NONAME;
  return real(name, service, hints, result);
}

// Counts every socket created in the process, including those made by bind_loopback and
// fill_accept_queue. For that reason the tests take their snapshot only after setting up their own
// sockets.
extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Fn = int (*)(int, int, int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "socket"));
  ++g_socket_calls;
  return real(domain, type, protocol);
}

namespace {

// Owns one descriptor and closes it on destruction; -1 means it owns none. It can be moved, so it
// can live in a vector, but it cannot be assigned, and the user-declared move constructor also
// removes copying.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is set to -1 so that only the new owner closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A TCP socket bound to a loopback address; `listen_backlog` < 0 leaves it bound but not
// listening, so connections to its port are refused while the port stays taken.
struct LoopbackSocket {
  Fd fd;
  // Holds the port actually bound, read back with getsockname, so a request for port 0 reports the
  // port the kernel picked.
  std::uint16_t port = 0;
};

LoopbackSocket bind_loopback(int family, std::uint16_t port, int listen_backlog) {
  LoopbackSocket s{Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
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
  // Backlog 0 is what fill_accept_queue relies on; the other tests pass 8, or -1 for a socket that
  // refuses connections.
  if (listen_backlog >= 0) {
    EXPECT_EQ(::listen(s.fd.get(), listen_backlog), 0);
  }
  // getsockname reads `length` as the buffer size and writes back the real size, so it has to be
  // reset from the sockaddr_in or sockaddr_in6 size used for bind.
  length = sizeof storage;
  ::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  s.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return s;
}

// Records a failure naming the text when it does not parse and returns a default Url, so the
// calling test still runs to its own expectations.
web::Url parse(const std::string& text) {
  auto url = web::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? std::move(url).value() : web::Url{};
}

// Builds the candidate that resolve_host is expected to return for the literal 127.0.0.1. Fields
// not set here keep their defaults, because the tests compare candidates with ==.
Candidate loopback_v4(std::uint16_t port) {
  Candidate c;
  c.family = Candidate::Family::IPv4;
  c.address = {127, 0, 0, 1};
  c.port = port;
  return c;
}

// The accepted connection's peer has closed it without sending anything.
void expect_accepted_and_closed_by_peer(int listener) {
  // Waits up to 2 s for the probe's connection to be queued on the listener; if none arrives, the
  // rest of the check is skipped.
  pollfd wait_accept{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&wait_accept, 1, 2000), 1) << "no connection reached the listener";
  Fd conn(::accept(listener, nullptr, nullptr));
  ASSERT_GE(conn.get(), 0);
  pollfd wait_data{conn.get(), POLLIN, 0};
  // A peer that has closed makes the socket readable, and recv then returns 0. A byte in the
  // stream makes recv return 1, and a peer that keeps the connection open lets the poll time out.
  ASSERT_EQ(::poll(&wait_data, 1, 2000), 1);
  char byte = 0;
  EXPECT_EQ(::recv(conn.get(), &byte, 1, 0), 0) << "the probe sent data or kept the connection";
}

// Fills the accept queue of a listener with backlog 0 by connections that nobody accepts, until
// the next handshake no longer completes (its SYN is dropped). The sockets stay open.
std::vector<Fd> fill_accept_queue(std::uint16_t port) {
  std::vector<Fd> pending;
  // At most 16 attempts are made. Each socket is non-blocking, so a handshake whose SYN is dropped
  // shows up as a 300 ms poll timeout instead of a blocking connect.
  for (int i = 0; i < 16; ++i) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    bool completed = rc == 0;
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd.get(), POLLOUT, 0};
      completed = ::poll(&p, 1, 300) == 1;
    }
    // Every socket is kept, the last uncompleted one too, because closing any of them could free a
    // slot in the queue.
    pending.push_back(std::move(fd));
    if (!completed) return pending;
  }
  ADD_FAILURE() << "the accept queue never filled up";
  return pending;
}

TEST(ResolveHost, LiteralsBypassTheResolver) {
  // Literal addresses must produce candidates without any resolver call, so the count has to stay
  // unchanged across both calls.
  const int before = g_getaddrinfo_calls;

  auto v4 = resolve_host("127.0.0.1", 8080);
  ASSERT_TRUE(v4.ok()) << v4.error_text();
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0], loopback_v4(8080));

  auto v6 = resolve_host("::1", 443);
  ASSERT_TRUE(v6.ok()) << v6.error_text();
  ASSERT_EQ(v6->size(), 1u);
  Candidate expected;
  expected.family = Candidate::Family::IPv6;
  // ::1 is fifteen zero bytes followed by 1; the flow information and the scope id keep their
  // defaults.
  expected.address[15] = 1;
  expected.port = 443;
  EXPECT_EQ((*v6)[0], expected);

  EXPECT_EQ(g_getaddrinfo_calls - before, 0);
}

TEST(ResolveHost, NonCanonicalIPv4FormsGoToTheResolver) {
  // Leading zeros and hex are not the dotted-decimal form; the system resolver reads them as
  // numbers itself, so no query leaves the machine.
  for (const char* host : {"127.000.0.1", "0x7f.0.0.1"}) {
    const int before = g_getaddrinfo_calls;
    auto result = resolve_host(host, 80);
    // Exactly one resolver call for each form shows that resolve_host does not parse these forms
    // itself.
    EXPECT_EQ(g_getaddrinfo_calls - before, 1) << host;
    ASSERT_TRUE(result.ok()) << host << ": " << result.error_text();
    ASSERT_EQ(result->size(), 1u) << host;
    EXPECT_EQ((*result)[0], loopback_v4(80)) << host;
  }
}

TEST(ResolveHost, NamesFollowTheResolverOrderWithThePortReplaced) {
  // The expected list comes from calling getaddrinfo directly. That call reaches the fake as well,
  // so it gets the same order that resolve_host will see, as long as the flag does not change in
  // between.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(::getaddrinfo("localhost", nullptr, &hints, &list), 0);
  std::vector<Candidate> expected;
  for (addrinfo* e = list; e != nullptr; e = e->ai_next) {
    Candidate c;
    c.port = 4711;
    if (e->ai_family == AF_INET) {
      // For IPv4 entries only the four address bytes are filled in; the family keeps its default,
      // which must therefore be the IPv4 one for the comparison to hold.
      std::memcpy(c.address.data(), &reinterpret_cast<sockaddr_in*>(e->ai_addr)->sin_addr, 4);
    } else if (e->ai_family == AF_INET6) {
      const auto* a = reinterpret_cast<sockaddr_in6*>(e->ai_addr);
      c.family = Candidate::Family::IPv6;
      std::memcpy(c.address.data(), &a->sin6_addr, 16);
      c.flowinfo = a->sin6_flowinfo;
      c.scope_id = a->sin6_scope_id;
    } else {
      // Families other than IPv4 and IPv6 are skipped, so the test expects resolve_host to drop
      // them as well.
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
  // The view is 10 bytes long and contains an embedded NUL. getaddrinfo takes a C string and would
  // see only "local", so the host must be rejected before any resolver call.
  EXPECT_FALSE(resolve_host(std::string_view("local\0host", 10), 80).ok());
  EXPECT_EQ(g_getaddrinfo_calls - before, 0);
}

TEST(ConnectWithTimeout, RefusedPortFailsWithoutWaitingForTheTimeout) {
  // The socket is bound but not listening, so the port is taken and connections to it are refused.
  const LoopbackSocket closed = bind_loopback(AF_INET, 0, -1);
  const auto start = std::chrono::steady_clock::now();
  auto result = connect_with_timeout(loopback_v4(closed.port), kConnectTimeout);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error_text().find("refused"), std::string::npos) << result.error_text();
  // The 2 s limit is this test's measure of "at once": a refusal has to end the wait instead of
  // the timeout.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(ConnectWithTimeout, FullAcceptQueueRunsIntoTheTimeout) {
  // With backlog 0 and the queue filled, further SYNs are dropped, so the handshake never
  // completes and only the 300 ms timeout can end the call.
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 0);
  const std::vector<Fd> pending = fill_accept_queue(listener.port);
  const auto start = std::chrono::steady_clock::now();
  auto result = connect_with_timeout(loopback_v4(listener.port), std::chrono::milliseconds(300));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error_text().find("timed out"), std::string::npos) << result.error_text();
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

TEST(ProbeReachability, AcceptingPortAnswersTrueAndLeavesNoConnectionOpen) {
  // The counters are read only after bind_loopback, because bind_loopback calls socket itself.
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 8);
  const int resolver_before = g_getaddrinfo_calls;
  const int sockets_before = g_socket_calls;
  EXPECT_TRUE(probe_reachability(parse("http://127.0.0.1:" + std::to_string(listener.port) + "/")));
  EXPECT_EQ(g_getaddrinfo_calls - resolver_before, 0) << "an IPv4 host went to the resolver";
  EXPECT_EQ(g_socket_calls - sockets_before, 1) << "an IPv4 host is exactly one candidate";
  // Runs after the probe has returned; the probe's connection is still waiting in the listener's
  // queue and is accepted here.
  expect_accepted_and_closed_by_peer(listener.fd.get());
}

TEST(ProbeReachability, RefusedPortAnswersFalse) {
  const LoopbackSocket closed = bind_loopback(AF_INET, 0, -1);
  EXPECT_FALSE(probe_reachability(parse("https://127.0.0.1:" + std::to_string(closed.port) + "/")));
}

TEST(ProbeReachability, FullAcceptQueueAnswersFalseAfterTheTimeout) {
  const LoopbackSocket listener = bind_loopback(AF_INET, 0, 0);
  const std::vector<Fd> pending = fill_accept_queue(listener.port);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      probe_reachability(parse("http://127.0.0.1:" + std::to_string(listener.port) + "/")));
  // Because the probe uses kConnectTimeout, this test takes at least that long.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kConnectTimeout);
}

TEST(ProbeReachability, NoHostOrNoEffectivePortOpensNothing) {
  const int resolver_before = g_getaddrinfo_calls;
  const int sockets_before = g_socket_calls;
  // Three cases that must fail before any resolving or socket work: a custom scheme with no port
  // in the URL, the unknown scheme "foo", and a mailto URL, which has no host.
  EXPECT_FALSE(probe_reachability(parse("quarlo://127.0.0.1/open")));
  EXPECT_FALSE(probe_reachability(parse("foo://localhost/")));
  EXPECT_FALSE(probe_reachability(parse("mailto:someone@localhost")));
  EXPECT_EQ(g_getaddrinfo_calls - resolver_before, 0);
  EXPECT_EQ(g_socket_calls - sockets_before, 0);
}

TEST(ProbeReachability, NameThatDoesNotExistAnswersFalse) {
  const int sockets_before = g_socket_calls;
  // The fake resolver answers names ending in ".invalid" with EAI_NONAME, so no candidate exists
  // and no socket is opened.
  EXPECT_FALSE(probe_reachability(parse("https://quarlo-probe-test.invalid/")));
  EXPECT_EQ(g_socket_calls - sockets_before, 0);
}

TEST(ProbeReachability, LocalhostMovesOnFromARefusingAddressToAnAcceptingOne) {
  for (const bool v6_first : {true, false}) {
    SCOPED_TRACE(v6_first ? "::1 first" : "127.0.0.1 first");
    g_localhost_v6_first = v6_first;
    // Port 1 is used only to check the order of the two candidates; nothing connects to it.
    auto resolved = resolve_host("localhost", 1);
    ASSERT_TRUE(resolved.ok()) << resolved.error_text();
    ASSERT_EQ(resolved->size(), 2u);
    EXPECT_EQ((*resolved)[0].family, v6_first ? Candidate::Family::IPv6 : Candidate::Family::IPv4);
    // The first address in resolver order refuses, the other one accepts on the same port.
    const LoopbackSocket accepting = bind_loopback(v6_first ? AF_INET : AF_INET6, 0, 8);
    const LoopbackSocket refusing =
        bind_loopback(v6_first ? AF_INET6 : AF_INET, accepting.port, -1);
    EXPECT_TRUE(
        probe_reachability(parse("http://localhost:" + std::to_string(accepting.port) + "/")));
    // The probe must have ended on the accepting address. Both sockets are destroyed at the end of
    // each iteration, so the second order gets fresh ports.
    expect_accepted_and_closed_by_peer(accepting.fd.get());
  }
  // Restores the default order (::1 first) for tests that run after this one.
  g_localhost_v6_first = true;
}

}  // namespace
