// The web-process extension's question to the UI process, one per top-level document request:
// "may page P load address A in its top-level document?" Asked over a Unix stream socket while
// the web process holds the request, so a refused address is never requested from its server.
//   question: u64 page id, u32 sequence, u32 address length, the address bytes (host order)
//   answer:   u32 sequence, u8 verdict (1 allow, 0 refuse)
#pragma once

#include <cstdint>

namespace platform::gtk {

inline constexpr std::uint32_t kMaxAddressLength = 1u << 20;
// A refused request is rewritten to this address; its load fails and the failure is kept from
// showing an error page, so the window stays on its current page.
inline constexpr const char* kRefusedNavigationAddress = "ipc://navigation-refused/";
inline constexpr const char* kRefusedNavigationPrefix = "ipc://navigation-refused/";
// The file name of the extension module inside its directory.
inline constexpr const char* kWebExtensionFile = "libquarlo-web-extension.so";

}  // namespace platform::gtk
