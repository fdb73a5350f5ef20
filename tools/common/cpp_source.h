// Helpers of the build-time generators that write C++ source.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tools {

// A C++ string literal for `text`: quote and backslash escaped, every byte outside printable
// ASCII as an octal escape.
inline std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace tools
