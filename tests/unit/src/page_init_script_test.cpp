/*
 * Checks that replace_all substitutes every non-overlapping match from left to right without
 * rescanning its own output, and that the page init script template holds each placeholder once,
 * quoted, and renders to the expected text and size. The local count helper counts non-overlapping
 * matches, so count("aaa", "aa") is 1.
 */
#include "src/page_init_script.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/core/window.h"

namespace shell {
namespace {

std::size_t count(std::string_view text, std::string_view pattern) {
  std::size_t n = 0;
  // After each match the search restarts just past it, so matches never overlap.
  for (auto at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + pattern.size())) {
    ++n;
  }
  return n;
}

TEST(ReplaceAll, Cases) {
  struct Case {
    std::string_view text, pattern, replacement, expected;
  };
  // Each row gives text, pattern, replacement and the expected result; the comments mark the rule
  // that the row pins down.
  const Case cases[] = {
      {"", "aa", "x", ""},
      {"aaa", "aa", "b", "ba"},            // left to right, no overlap
      {"aaaa", "aa", "a", "aa"},           // the result is not searched again
      {"abab", "ab", "abab", "abababab"},  // replacement holding the pattern
      {"x__P__y__P__", "__P__", "1", "x1y1"},
      {"__P__", "__P__", "", ""},
      {"abc", "abcd", "z", "abc"},
      {"abc", "", "z", "abc"},         // an empty pattern matches nothing
      {"it's", "'", "\\'", "it\\'s"},  // inserted without escaping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.pattern, c.replacement), c.expected)
        << "'" << c.text << "' '" << c.pattern << "' '" << c.replacement << "'";
  }
}

TEST(PageInitScript, TemplateHoldsEachPlaceholderOnceInSingleQuotes) {
  const std::string_view script = page_init_script_template();
  for (std::string_view placeholder : {kVersionPlaceholder, kPlatformPlaceholder}) {
    EXPECT_EQ(count(script, placeholder), 1u) << placeholder;
    // A placeholder wrapped in single quotes means the rendered value lands inside a script string
    // literal.
    EXPECT_EQ(count(script, "'" + std::string(placeholder) + "'"), 1u) << placeholder;
  }
}

TEST(PageInitScript, RenderReplacesBothPlaceholders) {
  const std::string_view script = page_init_script_template();
  for (std::string_view version : {"0.1.0", "1.2.3-beta.1+7"}) {
    const std::string rendered = render_page_init_script(version, kTargetPlatform);
    // What is left of the "__QUARLO_" texts is the page global's name.
    EXPECT_EQ(count(rendered, "__QUARLO_"), count(rendered, "__QUARLO_DESKTOP__")) << version;
    EXPECT_EQ(count(rendered, "version: '" + std::string(version) + "'"), 1u) << version;
    EXPECT_EQ(count(rendered, "platform: '" + std::string(kTargetPlatform) + "'"), 1u);
    // Each placeholder is swapped for its value, so for "0.1.0" the size changes by 5 minus the
    // version placeholder's length, plus the platform length minus its placeholder's length.
    EXPECT_EQ(rendered.size(), script.size() - kVersionPlaceholder.size() + version.size() -
                                   kPlatformPlaceholder.size() + kTargetPlatform.size());
  }
}

}  // namespace
}  // namespace shell
