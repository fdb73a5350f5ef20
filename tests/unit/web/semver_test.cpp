/*
 * Checks that the semantic-version parser turns text into numeric major, minor and patch fields
 * plus dot-separated pre-release and build identifier lists. Formatting a parsed version must give
 * back the exact input text. Malformed strings must fail with a non-empty error. Formatting a
 * hand-built version shows how each optional section appears or disappears.
 */
#include "web/semver.h"

#include <gtest/gtest.h>

namespace {

// One accepted string and the fields it must parse into.
struct Valid {
  const char* text;
  std::uint64_t major, minor, patch;
  std::vector<std::string> pre, build;
};

TEST(SemVer, ParsesAndFormatsBack) {
  // Leading zeros are allowed in build identifiers ("007") and in alphanumeric pre-release ones
  // ("0a"). Major may reach the largest std::uint64_t.
  const Valid cases[] = {
      {"0.1.0", 0, 1, 0, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3-beta.1+7", 1, 2, 3, {"beta", "1"}, {"7"}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
       1,
       0,
       0,
       {"alpha-a", "b-c-somethinglong"},
       {"build", "1-aef", "1-its-okay"}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
      {"1.0.0+0.build.007", 1, 0, 0, {}, {"0", "build", "007"}},
      {"1.0.0-0a.--", 1, 0, 0, {"0a", "--"}, {}},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = web::parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << v.error_text();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build_metadata, c.build);
    // The round trip must be exact, so identifiers keep their spelling and order.
    EXPECT_EQ(web::version_to_string(*v), c.text);
  }
}

TEST(SemVer, RejectsMalformedText) {
  // The rejected inputs are leading zeros in core numbers or numeric pre-release identifiers,
  // empty identifiers, characters other than ASCII letters, digits and "-", surrounding spaces,
  // and one past the largest std::uint64_t.
  const char* cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-01",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3+a..b",
      "1.2.3-a_b",
      "1.2.3+ä",
      "1.2.-3",
      "-1.2.3",
      "1..3",
      "a.b.c",
      "18446744073709551616.0.0",
      "1.2.3-+x",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto v = web::parse_semver(text);
    ASSERT_FALSE(v.ok());
    EXPECT_FALSE(v.error_text().empty());
  }
}

TEST(SemVer, FormatsAssembledVersion) {
  // Fields in order are major, minor, patch, pre_release and build_metadata.
  web::SemVer v{2, 0, 11, {"rc", "2"}, {}};
  EXPECT_EQ(web::version_to_string(v), "2.0.11-rc.2");
  v.build_metadata = {"sha", "5114f85"};
  EXPECT_EQ(web::version_to_string(v), "2.0.11-rc.2+sha.5114f85");
  // With no pre-release identifiers the "-" section is dropped and the "+" section stays.
  v.pre_release.clear();
  EXPECT_EQ(web::version_to_string(v), "2.0.11+sha.5114f85");
}

}  // namespace
