// Matching URL pattern components whose parts need no custom regular expression.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

enum class UrlPatternPartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class UrlPatternModifier { None, Optional, ZeroOrMore, OneOrMore };

// One part of a compiled component pattern.
struct UrlPatternPart {
  UrlPatternPartType type;
  std::string value;  // the text of fixed text, the source of a custom regexp
  UrlPatternModifier modifier;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// Matches a component against a part list without custom regexp parts, exactly as the anchored
// regular expression generated from the list would: the same greedy and lazy choices in the same
// order, the same group captures. It is a backtracking machine with an explicit stack that never
// tries the same (instruction, position) state twice, so neither stack depth nor time grows
// faster than the input (the work is bounded by instructions × input length).
//
// It works on bytes: with `ignore_case`, ASCII letters match either case and other bytes match
// themselves (ICU, which runs custom groups, folds all of Unicode; canonical components are ASCII,
// so the two agree). A full wildcard stops at CR and LF.
class UrlPatternMatcher {
 public:
  // Spans of the captures, one per named part in order; nullopt where a group took no part.
  using Captures = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

  // Nullopt when `parts` holds a custom regexp part. `delimiter` is the one byte that a segment
  // wildcard does not cross, or none.
  static std::optional<UrlPatternMatcher> compile(const std::vector<UrlPatternPart>& parts,
                                                  std::optional<char> delimiter, bool ignore_case);

  bool matches(std::string_view input) const;
  std::optional<Captures> exec(std::string_view input) const;

  struct Instruction {
    enum class Op : unsigned char { Byte, Split, Jump, Save, Greedy, Lazy, Match };
    Op op = Op::Match;
    char byte = 0;         // Byte: the byte, folded under ignore-case
    std::size_t x = 0;     // Split: the preferred target; Jump: the target; Save: the capture slot
    std::size_t y = 0;     // Split: the other target
    std::size_t memo = 0;  // Split, Greedy, Lazy: the row of tried positions
  };

 private:
  std::optional<Captures> run(std::string_view input, bool want_captures) const;

  std::vector<Instruction> program_;
  std::size_t group_count_ = 0;
  std::size_t memo_slots_ = 0;  // instructions that record the positions they were tried at
  bool ignore_case_ = false;
  std::optional<char> delimiter_;
};

}  // namespace web
