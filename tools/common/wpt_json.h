// Helpers of the web-platform-tests runners.
#pragma once

#include <cstdlib>
#include <string>

namespace tools {

// Escaped lone surrogates in JSON text become U+FFFD escapes: the JSON reader rejects them, and
// the conversion to scalar value strings that the web-platform-tests data assumes replaces them
// the same way.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto unit_at = [&text](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const long unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && unit_at(i + 6) >= 0xDC00 && unit_at(i + 6) <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text, i, 2);  // any escape, so that "\\u" is not read as a \u escape
      ++i;
    }
  }
  return out;
}

}  // namespace tools
