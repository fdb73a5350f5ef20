// The one UTF-8 decoder of the tree, and the checks and conversions built on it.
//
// Decoding is strict: overlong forms, surrogates (U+D800..U+DFFF) and values above U+10FFFF are
// ill-formed, as are stray continuation bytes and truncated sequences. What becomes of ill-formed
// bytes is the caller's choice: `utf8_lossy` and `utf8_to_code_points` replace each maximal
// ill-formed subsequence by one U+FFFD (as the Encoding Standard's UTF-8 decoder does); callers
// that need another rule step through `decode_utf8_at` themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// One step of the decoder at `at` (which must be < bytes.size()): the code point and the bytes
// it takes, or no code point and the length of the maximal ill-formed subsequence (at least 1).
struct Utf8Step {
  std::optional<char32_t> code;
  std::size_t length = 1;
};
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// `bytes` as UTF-8 text: well-formed sequences pass unchanged, every maximal ill-formed
// subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The code points of `bytes`, with U+FFFD for every maximal ill-formed subsequence.
std::u32string utf8_to_code_points(std::string_view bytes);

// Appends the UTF-8 form of `code` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t code);
std::string code_points_to_utf8(std::u32string_view codes);

}  // namespace web
