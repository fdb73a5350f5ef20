// Shared pieces of the URL implementation: code point classes, percent-encode tables and the host
// parser. Not part of the public interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/url.h"

namespace web::url_detail {

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
constexpr int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// One flag per byte: true when the byte is percent-encoded. Bytes >= 0x80 (the UTF-8 encoding of
// every code point above U+007F) are in every set.
using EncodeTable = std::array<bool, 256>;
const EncodeTable& encode_table(EncodeSet set);

// Appends `input` to `out`, percent-encoding every byte that `table` marks. `input` must be valid
// UTF-8 (the encoding is then the UTF-8 percent-encoding of each code point).
void append_percent_encoded(std::string& out, std::string_view input, const EncodeTable& table);

// The host parser: on success `out` holds the serialized host.
enum class HostStatus { Ok, Failure };
HostStatus parse_host_into(std::string_view input, bool is_opaque, std::string& out,
                           const char** reason);

}  // namespace web::url_detail
