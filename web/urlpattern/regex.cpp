// Compiled URL pattern regexps, matched by ICU's engine within its time and stack bounds.
#include "web/urlpattern/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "web/urlpattern/regex_translator.h"

namespace web {

// Copies of a UrlPatternRegex share this state through a pointer to const; each run builds its own
// matcher, so the pattern itself is never mutated by matching.
struct UrlPatternRegex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  // groups[i] is the ICU group number for ECMAScript group i+1. The two numberings differ once
  // companion groups have been inserted.
  std::vector<int> groups;  // the ICU group of each group
};

Result<UrlPatternRegex> UrlPatternRegex::compile(std::string_view source, bool ignore_case) {
  auto translated = translate_ecmascript_regex(source);
  if (!translated.ok()) return translated.error();
  auto compiled = std::make_shared<Compiled>();
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  compiled->pattern.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(translated->source),
                                 ignore_case ? UREGEX_CASE_INSENSITIVE : 0, where, status));
  // A null pattern is treated as a failure even when the status reports success.
  if (U_FAILURE(status) || !compiled->pattern) {
    return make_error(std::string("ICU refuses it (") + u_errorName(status) + ")");
  }
  compiled->groups = std::move(translated->groups);
  UrlPatternRegex regex;
  regex.compiled_ = std::move(compiled);
  return regex;
}

std::optional<UrlPatternRegex::Captures> UrlPatternRegex::run(std::string_view input,
                                                              bool want_captures) const {
  // A default-constructed regex has no compiled state and never matches.
  if (!compiled_) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // A RegexMatcher holds per-match state, so a fresh one is created on every call instead of being
  // stored in the shared state.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
  if (U_FAILURE(status)) return std::nullopt;
  // Over UTF-8 text the match positions are byte offsets into `input`.
  UText text = UTEXT_INITIALIZER;
  // A failure here is carried in `status`; the U_SUCCESS test below then skips find.
  utext_openUTF8(&text, input.data(), static_cast<int64_t>(input.size()), &status);
  matcher->reset(&text);
  matcher->setTimeLimit(kTimeLimit, status);
  const bool found = U_SUCCESS(status) && matcher->find(status);
  std::optional<Captures> result;
  // A time-out or an exhausted backtracking stack is a failure status: no match.
  if (found && U_SUCCESS(status)) {
    result.emplace();
    // Spans are collected only for exec. For matches, the empty vector's presence alone signals a
    // match.
    for (std::size_t i = 0; want_captures && i < compiled_->groups.size(); ++i) {
      const int32_t group = compiled_->groups[i];
      const int64_t start = matcher->start64(group, status);
      const int64_t end = matcher->end64(group, status);
      // A group that took no part reports start -1. Its span becomes nullopt, and the status is
      // cleared so that later groups are still read.
      if (U_FAILURE(status) || start < 0) {
        result->emplace_back(std::nullopt);
        status = U_ZERO_ERROR;
        continue;
      }
      // For example, a group covering bytes 4 to 7 of the input is stored as (4, 3).
      result->emplace_back(
          std::make_pair(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
  }
  // The matcher is destroyed before the UText it refers to is closed.
  matcher.reset();
  utext_close(&text);
  return result;
}

bool UrlPatternRegex::matches(std::string_view input) const {
  return run(input, false).has_value();
}

std::optional<UrlPatternRegex::Captures> UrlPatternRegex::exec(std::string_view input) const {
  return run(input, true);
}

}  // namespace web
