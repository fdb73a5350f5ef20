// UTF-8 checks shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace web {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// `bytes` as UTF-8 text: well-formed sequences pass unchanged, every maximal ill-formed
// subsequence becomes one U+FFFD (as the Encoding Standard's UTF-8 decoder does).
std::string utf8_lossy(std::string_view bytes);

}  // namespace web
