// Globs for window and web-view labels, compiled once and matched against a whole label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/result.h"

namespace web {

class LabelGlob {
 public:
  // "*" any run, "?" one character, "[...]" a class ("[!...]" negated, ranges "a-z"; a "]" right
  // after the opening "[" or "[!" is a member). Characters are Unicode code points of UTF-8 text.
  // A text without wildcard characters matches itself only.
  static Result<LabelGlob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun, Class };
    Kind kind = Kind::Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, for Class
    bool accepts(char32_t c) const;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

inline Result<LabelGlob> compile_glob(std::string_view pattern) {
  return LabelGlob::compile(pattern);
}

}  // namespace web
