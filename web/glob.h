// Globs for window and web-view labels, compiled once and matched against a whole label.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/result.h"

namespace web {

class LabelGlob {
 public:
  // "*" any run, "?" one character, "[...]" a class ("[!...]" negated, ranges "a-z").
  static Result<LabelGlob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token;
  std::string text_;
  std::vector<std::string> tokens_;  // compiled form; representation is the implementation's
};

inline Result<LabelGlob> compile_glob(std::string_view pattern) { return LabelGlob::compile(pattern); }

}  // namespace web
