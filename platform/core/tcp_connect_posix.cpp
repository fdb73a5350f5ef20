// The POSIX implementation of platform/core/tcp_connect.h.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/tcp_connect.h"
#include "platform/posix/fd.h"
#include "platform/posix/system_error.h"

namespace platform {
namespace {

// A host text made NUL-terminated: in a fixed buffer when shorter than 384 bytes, otherwise in an
// allocated copy.
class HostCString {
 public:
  // Text of up to 383 bytes fits inline with its terminating NUL; 384 bytes or more is copied to
  // heap_.
  static constexpr std::size_t kInlineCapacity = 384;

  HostCString() = default;
  // No copying: ptr_ may point into the object's own inline_ buffer, and a copy would keep
  // pointing at the source's.
  HostCString(const HostCString&) = delete;
  HostCString& operator=(const HostCString&) = delete;

  // False when the text holds a NUL byte.
  bool assign(std::string_view text) {
    // An embedded NUL would cut the C string short and hand the resolver a different name.
    if (text.find('\0') != std::string_view::npos) return false;
    if (text.size() < kInlineCapacity) {
      std::memcpy(inline_, text.data(), text.size());
      inline_[text.size()] = '\0';
      ptr_ = inline_;
    } else {
      heap_.assign(text);
      ptr_ = heap_.c_str();
    }
    return true;
  }
  const char* c_str() const { return ptr_; }

 private:
  char inline_[kInlineCapacity] = {};
  std::string heap_;
  // Starts at the zeroed inline buffer, so c_str() before any assign gives an empty string.
  const char* ptr_ = inline_;
};

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal numbers from 0 to 255 without leading zeros, joined by dots.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < bytes.size(); ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    // At most three digits per part, so value never exceeds 999: in "1234.0.0.1" the fourth digit
    // is left where a dot is expected and parsing fails.
    while (i < text.size() && is_digit(text[i]) && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return std::nullopt;
    if (i - start > 1 && text[start] == '0') return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return bytes;
}

TcpAddress ipv4_candidate(const in_addr& address, std::uint16_t port) {
  TcpAddress candidate;
  candidate.family = TcpAddress::Family::IPv4;
  // Only the first 4 bytes are set; the other 12 stay zero, so equal IPv4 candidates compare
  // equal.
  std::memcpy(candidate.address.data(), &address, sizeof address);
  candidate.port = port;
  return candidate;
}

TcpAddress ipv6_candidate(const sockaddr_in6& address, std::uint16_t port) {
  TcpAddress candidate;
  candidate.family = TcpAddress::Family::IPv6;
  std::memcpy(candidate.address.data(), &address.sin6_addr, sizeof address.sin6_addr);
  candidate.port = port;
  candidate.flowinfo = address.sin6_flowinfo;
  candidate.scope_id = address.sin6_scope_id;
  return candidate;
}

}  // namespace

void winsock_init() {}

web::Result<std::vector<TcpAddress>> resolve_host(std::string_view host, std::uint16_t port) {
  std::vector<TcpAddress> candidates;
  candidates.reserve(4);

  if (const auto bytes = parse_ipv4(host)) {
    in_addr address{};
    std::memcpy(&address, bytes->data(), bytes->size());
    candidates.push_back(ipv4_candidate(address, port));
    return candidates;
  }

  HostCString name;
  if (!name.assign(host)) return web::make_error("host text holds a NUL byte");

  sockaddr_in6 literal{};
  // Bracketed text like "[::1]" is not an IPv6 literal here and goes to getaddrinfo; a literal
  // gets flow information and scope id 0.
  if (::inet_pton(AF_INET6, name.c_str(), &literal.sin6_addr) == 1) {
    candidates.push_back(ipv6_candidate(literal, port));
    return candidates;
  }

  winsock_init();
  addrinfo hints{};
  // No family hint, so both IPv4 and IPv6 results come back; no service is asked for, and the port
  // comes from the parameter.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &raw);
  if (rc != 0) return web::make_error(std::string("getaddrinfo: ") + ::gai_strerror(rc));
  {
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr) continue;
      // The length checks keep memcpy from reading past a short entry; entries of other families
      // are skipped.
      if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in address{};
        std::memcpy(&address, entry->ai_addr, sizeof address);
        candidates.push_back(ipv4_candidate(address.sin_addr, port));
      } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 address{};
        std::memcpy(&address, entry->ai_addr, sizeof address);
        candidates.push_back(ipv6_candidate(address, port));
      }
    }
  }  // The resolver's list is released before any connection is tried.

  // Reached when every entry was skipped.
  if (candidates.empty()) return web::make_error("the resolver gave no IPv4 or IPv6 address");
  return candidates;
}

web::Result<void> connect_with_timeout(const TcpAddress& candidate,
                                       std::chrono::milliseconds timeout) {
  winsock_init();

  // sockaddr_storage holds either address form; length tells connect how much of it to read.
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (candidate.family == TcpAddress::Family::IPv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(candidate.port);
    std::memcpy(&address.sin_addr, candidate.address.data(), sizeof address.sin_addr);
    std::memcpy(&storage, &address, sizeof address);
    length = sizeof address;
  } else {
    family = AF_INET6;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(candidate.port);
    address.sin6_flowinfo = candidate.flowinfo;
    address.sin6_scope_id = candidate.scope_id;
    std::memcpy(&address.sin6_addr, candidate.address.data(), sizeof address.sin6_addr);
    std::memcpy(&storage, &address, sizeof address);
    length = sizeof address;
  }

  // Non-blocking, so connect returns at once and the poll below enforces the time-out.
  const posix::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return posix::system_error("socket", errno);

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) return {};
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return posix::system_error("connect", errno);

  // The deadline is fixed once, so poll calls resumed after EINTR do not extend the total wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd entry{fd.get(), POLLOUT, 0};
  for (;;) {
    // Rounded up, so a remainder of 0.4 ms polls for 1 ms rather than 0.
    auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline poll gets 0 and returns at once; a wait longer than INT_MAX ms is cut to
    // fit poll's int argument.
    if (remaining.count() < 0) remaining = std::chrono::milliseconds(0);
    if (remaining.count() > INT_MAX) remaining = std::chrono::milliseconds(INT_MAX);
    const int ready = ::poll(&entry, 1, static_cast<int>(remaining.count()));
    if (ready > 0) break;
    if (ready == 0) {
      // The message gives the requested time-out, e.g. "connection timed out after 500 ms".
      return web::make_error("connection timed out after " + std::to_string(timeout.count()) +
                             " ms");
    }
    if (errno != EINTR) return posix::system_error("poll", errno);
  }

  // POLLOUT is also reported for a failed connection: the socket's pending error decides.
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) {
    return posix::system_error("getsockopt", errno);
  }
  // A refused or unreachable connection shows up here as the socket's pending error code.
  if (error != 0) return posix::system_error("connect", error);
  return {};
}

}  // namespace platform
