// The web-process extension's question to the UI process about a request that may be a top-level
// document request: "page P sends a request for address A (redirected from address R, or R
// empty); may it?" Asked over a Unix stream socket while the web process holds the request, so a
// refused address is never requested from its server.
//   question: u64 page id, u32 sequence, u32 address length, u32 redirect-source length,
//             the address bytes, the redirect-source bytes (integers in host order)
//   answer:   u32 sequence, u8 verdict (1 allow, 0 refuse)
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::gtk {

inline constexpr std::uint32_t kMaxAddressLength = 1u << 20;
inline constexpr std::size_t kQuestionHeaderSize = 8 + 4 + 4 + 4;
inline constexpr std::size_t kAnswerSize = 4 + 1;
// A refused request is rewritten to this address; its load fails and the failure is kept from
// showing an error page, so the window stays on its current page. Any address that begins with it
// is a refused one.
inline constexpr const char* kRefusedNavigationAddress = "ipc://navigation-refused/";
// The file name of the extension module inside its directory.
inline constexpr const char* kWebExtensionFile = "libquarlo-web-extension.so";

}  // namespace platform::gtk
