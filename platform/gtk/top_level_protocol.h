// The web-process extension's question to the UI process about a request that may be a top-level
// document request: "page P sends a request for address A (redirected from address R, or R
// empty); may it?" Asked over a Unix stream socket while the web process holds the request, so a
// refused address is never requested from its server.
//   question: u64 page id, u32 sequence, u32 address length, u32 redirect-source length,
//             the address bytes, the redirect-source bytes (integers in host order)
//   answer:   u32 sequence, u8 verdict (1 allow, 0 refuse)
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace platform::gtk {

inline constexpr std::uint32_t kMaxAddressLength = 1u << 20;
inline constexpr std::size_t kQuestionHeaderSize = 8 + 4 + 4 + 4;
inline constexpr std::size_t kAnswerSize = 4 + 1;
// A refused request is rewritten to this address; its load fails and the failure is kept from
// showing an error page, so the window stays on its current page.
inline constexpr const char* kRefusedNavigationAddress = "ipc://navigation-refused/";
inline constexpr const char* kRefusedNavigationPrefix = "ipc://navigation-refused/";
// The file name of the extension module inside its directory.
inline constexpr const char* kWebExtensionFile = "libquarlo-web-extension.so";

// Sends all of `data` on a blocking socket; false when the peer is gone.
inline bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Receives exactly `size` bytes, waiting at most `timeout_ms` for each piece. For the web
// process only: the UI process never waits on the channel.
inline bool read_all(int fd, void* data, std::size_t size, int timeout_ms) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::gtk
