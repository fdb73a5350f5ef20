// Regular expressions of URL patterns: ECMAScript syntax with the "v" flag, rewritten into ICU's
// dialect (regex_translator.h) and matched by ICU's engine within a bounded time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/result.h"

namespace web {

// A compiled expression; matching may run on several threads at once.
class UrlPatternRegex {
 public:
  // The match engine's time limit, in ICU's steps (each a fixed count of engine operations, about
  // 0.2 ms of CPU time on the build machine): a second or so. A match that takes longer, or that
  // exhausts ICU's backtracking stack (8 MB), does not match.
  static constexpr std::int32_t kTimeLimit = 5000;

  // Spans (start, length) of the groups, in order; nullopt where a group took no part.
  using Captures = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

  static Result<UrlPatternRegex> compile(std::string_view source, bool ignore_case);

  // The first match anywhere in `input` (the generated expressions are anchored).
  bool matches(std::string_view input) const;
  std::optional<Captures> exec(std::string_view input) const;

 private:
  struct Compiled;
  std::optional<Captures> run(std::string_view input, bool want_captures) const;

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace web
