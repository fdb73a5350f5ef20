/*
 * Checks that a compiled label glob must match the whole label, case-sensitively, and that it
 * keeps its source text. The table covers "*" and "?", bracket classes with "!" negation, ranges,
 * a literal leading "]" and literal "*" and "?" inside brackets. Malformed patterns must fail,
 * with the pattern quoted in the error text.
 */
#include "web/glob.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* pattern;
  const char* label;
  bool match;
};

TEST(LabelGlob, MatchesWholeLabels) {
  // "?" consumes one code point, not one byte. An empty pattern matches only the empty label. A
  // "]" right after "[" or "[!" is a member of the class.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "amain", false},
      {"*-view", "left-view", true},
      {"*-view", "left-view2", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a**c", "abbbc", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"m?in", "main", true},
      {"m?in", "mn", false},
      {"?", "\xc3\xa4", true},  // one code point, two bytes
      {"??", "\xc3\xa4", false},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[0-9]", "w", false},
      {"w[!0-9]", "wx", true},
      {"w[!0-9]", "w7", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[]a]", "]", true},
      {"[!]a]", "]", false},
      {"[!]a]", "b", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[*?]", "*", true},
      {"[*?]", "x", false},
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    // The trace names the failing row, since one test runs every row.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    auto glob = web::compile_glob(c.pattern);
    // ASSERT leaves the whole test, so later rows are not checked after a compile failure.
    ASSERT_TRUE(glob.ok()) << glob.error_text();
    EXPECT_EQ(glob->matches(c.label), c.match);
    EXPECT_EQ(glob->text(), c.pattern);
  }
}

TEST(LabelGlob, RejectsBadPatterns) {
  // "[]" and "[!]" have no closing bracket, because their "]" counts as a member. Reversed ranges
  // such as "z-a" are errors.
  const char* cases[] = {"[", "main[", "[abc", "[!", "[]", "[!]", "[z-a]", "a[b-a]c"};
  for (const char* pattern : cases) {
    SCOPED_TRACE(pattern);
    auto glob = web::LabelGlob::compile(pattern);
    ASSERT_FALSE(glob.ok());
    // Every error message must contain the rejected pattern.
    EXPECT_NE(glob.error_text().find(pattern), std::string::npos) << glob.error_text();
  }
}

}  // namespace
