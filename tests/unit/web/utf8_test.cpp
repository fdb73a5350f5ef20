#include "web/utf8.h"

#include <gtest/gtest.h>

#include "web/glob.h"
#include "web/url.h"
#include "web/urlpattern.h"

namespace {

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u32string code_points;  // each maximal ill-formed subsequence is one U+FFFD
};

TEST(Utf8, DecodesStrictly) {
  const DecodeCase cases[] = {
      {"one to four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {"the extremes", std::string("\x00\x7F\xC2\x80\xF4\x8F\xBF\xBF", 8),
       std::u32string(U"\x00\x7F\x80\U0010FFFF", 4)},
      {"overlong '/' in two bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong in three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"overlong in four bytes", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80x", U"\uFFFD\uFFFD\uFFFDx"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead byte F5", "\xF5\x80", U"\uFFFD\uFFFD"},
      {"stray continuation",
       "a\x80"
       "b",
       U"a\uFFFDb"},
      {"truncated at the end", "a\xE2\x82", U"a\uFFFD"},
      {"truncated before ASCII", "\xF0\x9F\x98z", U"\uFFFDz"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(web::utf8_to_code_points(c.bytes), c.code_points) << c.what;
    const bool valid = c.code_points.find(U'\uFFFD') == std::u32string::npos;
    EXPECT_EQ(web::is_valid_utf8(c.bytes), valid) << c.what;
    EXPECT_EQ(web::utf8_lossy(c.bytes), web::code_points_to_utf8(c.code_points)) << c.what;
  }
}

// An overlong "/" in a URL pattern was decoded as "/" itself: a pathname pattern of its bytes
// matched "/", and in a constructor string it ended the hostname.
TEST(Utf8, OverlongSlashIsNoSlashInUrlPatterns) {
  web::UrlPatternInit pattern;
  pattern.pathname = "\xC0\xAF";
  auto p = web::UrlPattern::create(pattern);
  ASSERT_TRUE(p.ok()) << p.error_text();
  EXPECT_EQ(p->pathname(), "%EF%BF%BD%EF%BF%BD");
  web::UrlPatternInit slash;
  slash.pathname = "/";
  EXPECT_FALSE(p->test(slash).value());
  EXPECT_FALSE(p->test(std::string_view("https://h/")).value());

  auto split = web::parse_constructor_string("https://h\xC0\xAFx");
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->hostname, "h\xEF\xBF\xBD\xEF\xBF\xBDx");
  EXPECT_EQ(split->pathname, std::nullopt);
}

// The URL parser and the glob keep their own rules for ill-formed bytes: one U+FFFD per maximal
// subsequence, and one stand-in per byte.
TEST(Utf8, CallersKeepTheirRulesForIllFormedBytes) {
  EXPECT_EQ(web::percent_encode("\xE2\x82/\xC0\xAF", web::EncodeSet::Path),
            "%EF%BF%BD/%EF%BF%BD%EF%BF%BD");
  auto two = web::compile_glob("??");
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(two->matches("\xC0\xAF"));
  EXPECT_FALSE(two->matches("/"));
  auto slash = web::compile_glob("/");
  ASSERT_TRUE(slash.ok());
  EXPECT_FALSE(slash->matches("\xC0\xAF"));
  EXPECT_TRUE(two->matches("\xE2\x82"));  // a truncated sequence is two stray bytes
}

}  // namespace
