#include "web/urlpattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/urlpattern-conformance/wpt_case.h"

namespace {

using web::UrlPattern;
using web::UrlPatternInit;

UrlPatternInit init(const nlohmann::json& members) { return urlpattern_wpt::to_init(members); }

// ---------------------------------------------------------------------------------------------
// Every case of the web-platform-tests data.

const std::vector<nlohmann::json>& wpt_cases() {
  static const std::vector<nlohmann::json> cases = [] {
    std::ifstream in(std::string(QUARLO_TEST_DATA) + "/wpt/urlpatterntestdata.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return urlpattern_wpt::parse_cases(text.str()).value_or(std::vector<nlohmann::json>{});
  }();
  return cases;
}

class UrlPatternWpt : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternWpt, MatchesExpectations) {
  const auto& entry = wpt_cases().at(GetParam());
  const auto failures = urlpattern_wpt::run_case(entry);
  std::string text;
  for (const auto& f : failures) text += "\n  " + f;
  EXPECT_TRUE(failures.empty()) << urlpattern_wpt::describe(entry) << text;
}

INSTANTIATE_TEST_SUITE_P(Data, UrlPatternWpt, testing::Range<std::size_t>(0, wpt_cases().size()));

TEST(UrlPatternWptData, IsComplete) {
  // The copied file holds 369 cases; a truncated or unreadable copy must not pass silently.
  EXPECT_EQ(wpt_cases().size(), 369u);
}

// ---------------------------------------------------------------------------------------------
// Constructor strings: components that the string does not give stay absent.

struct CtorCase {
  const char* input;
  UrlPatternInit expected;
  friend void PrintTo(const CtorCase& c, std::ostream* os) { *os << c.input; }
};

class ConstructorString : public testing::TestWithParam<CtorCase> {};

TEST_P(ConstructorString, SplitsIntoComponents) {
  auto init = web::parse_constructor_string(GetParam().input);
  ASSERT_TRUE(init.ok()) << init.error_text();
  EXPECT_EQ(init->protocol, GetParam().expected.protocol);
  EXPECT_EQ(init->username, GetParam().expected.username);
  EXPECT_EQ(init->password, GetParam().expected.password);
  EXPECT_EQ(init->hostname, GetParam().expected.hostname);
  EXPECT_EQ(init->port, GetParam().expected.port);
  EXPECT_EQ(init->pathname, GetParam().expected.pathname);
  EXPECT_EQ(init->search, GetParam().expected.search);
  EXPECT_EQ(init->hash, GetParam().expected.hash);
  EXPECT_EQ(init->base_url, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConstructorString,
    testing::Values(
        // A host alone: the port becomes the default, the rest stays absent (later: "*").
        CtorCase{"https://quarlo.example", {"https", {}, {}, "quarlo.example", "", {}, {}, {}, {}}},
        // ":p" would be a named group, so the password separator is escaped.
        CtorCase{"https://u\\:p@h.example:8080/a/b?q=1#frag", {"https", "u", "p", "h.example", "8080", "/a/b", "q=1", "frag", {}}},
        // "?" after a group is its modifier, not the start of the search.
        CtorCase{"https://h.example/:id?", {"https", {}, {}, "h.example", "", "/:id?", {}, {}, {}}},
        // A search after the host implies the special scheme's root path.
        CtorCase{"https://h.example?x", {"https", {}, {}, "h.example", "", "/", "x", {}, {}}},
        // A non-special scheme without slashes has an opaque path and an empty host.
        CtorCase{"data\\:text/plain,hi", {"data", {}, {}, "", "", "text/plain,hi", {}, {}, {}}},
        // Relative strings start at the path, search or hash.
        CtorCase{"/a/*", {{}, {}, {}, {}, {}, "/a/*", {}, {}, {}}},
        CtorCase{"?q#h", {{}, {}, {}, {}, {}, {}, "q", "h", {}}},
        // Pattern syntax is kept verbatim; "{...}" hides separators, ":name?" is not a search.
        CtorCase{"http{s}?://{*.}?example.com/*", {"http{s}?", {}, {}, "{*.}?example.com", "", "/*", {}, {}, {}}},
        CtorCase{"http://[\\:\\:1]:81/", {"http", {}, {}, "[\\:\\:1]", "81", "/", {}, {}, {}}}));

TEST(ConstructorString, InvalidProtocolRegexpIsAnError) {
  EXPECT_FALSE(web::parse_constructor_string("(\\H):").ok());
}

// ---------------------------------------------------------------------------------------------
// Creation and matching.

TEST(UrlPatternCreate, ComponentsAndDefaults) {
  auto p = UrlPattern::create("https://quarlo.example", std::nullopt);
  ASSERT_TRUE(p.ok()) << p.error_text();
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->username(), "*");
  EXPECT_EQ(p->password(), "*");
  EXPECT_EQ(p->hostname(), "quarlo.example");
  EXPECT_EQ(p->port(), "");
  EXPECT_EQ(p->pathname(), "*");
  EXPECT_EQ(p->search(), "*");
  EXPECT_EQ(p->hash(), "*");
  EXPECT_FALSE(p->has_regexp_groups());

  // The default port of the scheme is the same as none.
  auto explicit_port = UrlPattern::create(init({{"protocol", "https"}, {"port", "443"}}));
  ASSERT_TRUE(explicit_port.ok());
  EXPECT_EQ(explicit_port->port(), "");
}

TEST(UrlPatternCreate, OriginPatternAcceptsOnlyThatOrigin) {
  auto p = UrlPattern::create("https://quarlo.example", std::nullopt);
  ASSERT_TRUE(p.ok());
  struct {
    const char* url;
    bool match;
  } cases[] = {
      {"https://quarlo.example/", true},
      {"https://quarlo.example/deep/path?x=1#y", true},
      {"https://user:pw@quarlo.example:443/", true},
      {"http://quarlo.example/", false},
      {"https://quarlo.example:8443/", false},
      {"https://sub.quarlo.example/", false},
      {"https://quarlo.example.evil/", false},
  };
  for (const auto& c : cases) {
    auto url = web::Url::parse(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(p->test(url.value()), c.match) << c.url;
    auto by_string = p->test(c.url);
    ASSERT_TRUE(by_string.ok());
    EXPECT_EQ(by_string.value(), c.match) << c.url;
  }
}

TEST(UrlPatternCreate, ErrorsAreValues) {
  const char* invalid[] = {
      "/relative/without/base",     // no protocol and no base URL
      "https://h/:id/:id",          // duplicate group name
      "https://h/(a",               // unterminated regexp group
      "https://h/((a))",            // capturing group inside a regexp group
      "https://h/(?a)",             // regexp group starting with "?"
      "https://h/([)",              // invalid regular expression
      "https://h/{a",               // unclosed group
      "https://h:99999/",           // port out of range
      "https://bad host/",          // forbidden host code point
  };
  for (const char* input : invalid) {
    auto p = UrlPattern::create(input, std::nullopt);
    EXPECT_FALSE(p.ok()) << input;
    if (!p.ok()) {
      EXPECT_FALSE(p.error_text().empty()) << input;
    }
  }
  EXPECT_FALSE(UrlPattern::create(init({{"pathname", "/x"}}), std::string_view("https://h/")).ok());
  EXPECT_FALSE(UrlPattern::create(init({{"pathname", "/x"}, {"baseURL", "not a url"}})).ok());
}

TEST(UrlPatternMatch, ExecReportsGroupsAndInputs) {
  auto p = UrlPattern::create("https://:sub.example.com/:kind(item|user)/*", std::nullopt);
  ASSERT_TRUE(p.ok()) << p.error_text();
  EXPECT_TRUE(p->has_regexp_groups());
  auto r = p->exec("/user/7/edit", "https://api.example.com/");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  const auto& m = **r;
  ASSERT_EQ(m.inputs.size(), 2u);
  EXPECT_EQ(std::get<std::string>(m.inputs[0]), "/user/7/edit");
  EXPECT_EQ(std::get<std::string>(m.inputs[1]), "https://api.example.com/");
  ASSERT_NE(m.hostname.group("sub"), nullptr);
  EXPECT_EQ(*m.hostname.group("sub"), "api");
  EXPECT_EQ(*m.pathname.group("kind"), "user");
  EXPECT_EQ(*m.pathname.group("0"), "7/edit");
  EXPECT_EQ(m.pathname.group("missing"), nullptr);

  auto no = p->exec("https://api.example.com/other/7");
  ASSERT_TRUE(no.ok());
  EXPECT_FALSE(no->has_value());
  // An unparsable URL or base does not match; it is no error.
  auto bad = p->test("nonsense", "also nonsense");
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(bad.value());
}

TEST(UrlPatternMatch, IgnoreCaseAppliesToPathSearchHashOnly) {
  auto p = UrlPattern::create("https://h.example/Foo/:x/\\?Q=1#Top", std::nullopt, {.ignore_case = true});
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->test("https://H.EXAMPLE/fOO/bar/?q=1#top").value());
  auto sensitive = UrlPattern::create("https://h.example/Foo", std::nullopt);
  ASSERT_TRUE(sensitive.ok());
  EXPECT_FALSE(sensitive->test("https://h.example/foo").value());
}

TEST(UrlPatternMatch, VeryLongUrlAgainstOriginPattern) {
  // Fixed-text and lone-wildcard components match without the (recursive) regex matcher, so a
  // huge address cannot exhaust the stack.
  auto p = UrlPattern::create("https://quarlo.example", std::nullopt);
  ASSERT_TRUE(p.ok());
  const std::string tail(1'000'000, 'a');
  EXPECT_TRUE(p->test("https://quarlo.example/" + tail + "?" + tail + "#" + tail).value());
  EXPECT_FALSE(p->test("https://" + tail + ".example/").value());
  auto m = p->exec("https://quarlo.example/" + tail);
  ASSERT_TRUE(m.ok() && m->has_value());
  EXPECT_EQ(*(*m)->pathname.group("0"), "/" + tail);
}

TEST(UrlPatternMatch, ConcurrentTestsAgree) {
  auto p = UrlPattern::create("https://h.example/items/:id(\\d+)/*", std::nullopt);
  ASSERT_TRUE(p.ok());
  const UrlPattern& pattern = p.value();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pattern, &wrong, t] {
      for (int i = 0; i < 500; ++i) {
        const bool even = (i + t) % 2 == 0;
        const std::string url = even ? "https://h.example/items/" + std::to_string(i) + "/x"
                                     : "https://h.example/items/x" + std::to_string(i) + "/x";
        auto r = pattern.exec(url);
        const bool matched = r.ok() && r->has_value();
        if (matched != even) ++wrong;
        if (matched && *(*r)->pathname.group("id") != std::to_string(i)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// The regular expression dialect of custom groups ("v" flag semantics on std::regex).

struct RegexCase {
  const char* pathname;  // a pathname pattern
  const char* input;     // a pathname
  bool match;
  friend void PrintTo(const RegexCase& c, std::ostream* os) { *os << c.pathname << " on " << c.input; }
};

class RegexDialect : public testing::TestWithParam<RegexCase> {};

TEST_P(RegexDialect, Matches) {
  auto p = UrlPattern::create(init({{"pathname", GetParam().pathname}}));
  ASSERT_TRUE(p.ok()) << GetParam().pathname << ": " << p.error_text();
  auto r = p->test(init({{"pathname", GetParam().input}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), GetParam().match) << GetParam().pathname << " on " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegexDialect,
    testing::Values(RegexCase{"/([[a-z]--[aeiou]])", "/b", true}, RegexCase{"/([[a-z]--[aeiou]])", "/e", false},
                    RegexCase{"/([\\w&&[^\\d]]+)", "/ab_c", true}, RegexCase{"/([\\w&&[^\\d]]+)", "/a1", false},
                    RegexCase{"/([^])", "/x", true}, RegexCase{"/(a[]?)", "/a", true},
                    RegexCase{"/((?<y>\\d\\d)-\\k<y>)", "/12-12", true},
                    RegexCase{"/((?<y>\\d\\d)-\\k<y>)", "/12-13", false},
                    RegexCase{"/(\\u{62}\\x63\\u0064)", "/bcd", true}, RegexCase{"/(a{2,3})", "/aaa", true},
                    RegexCase{"/(a{2,3})", "/aaaa", false}, RegexCase{"/((?!x)\\w+)", "/xa", false},
                    RegexCase{"/([\\-\\&])", "/-", true}, RegexCase{"/(.)", "/%", true}));

TEST(RegexDialect, EmptyOptionalGroupIsUndefined) {
  auto p = UrlPattern::create(init({{"pathname", "(a)(.*)?"}}));
  ASSERT_TRUE(p.ok());
  auto r = p->exec(init({{"pathname", "a"}}));
  ASSERT_TRUE(r.ok() && r->has_value());
  ASSERT_NE((*r)->pathname.group("1"), nullptr);
  EXPECT_EQ(*(*r)->pathname.group("1"), std::nullopt);
}

TEST(RegexDialect, RejectsWhatUnicodeSetsModeRejects) {
  const char* invalid[] = {
      "/(\\m)",          // identity escape of a letter
      "/(a{)",           // lone brace
      "/(a])",           // lone bracket
      "/([(])",          // class syntax character unescaped
      "/([a-])",         // dangling range
      "/([a&&&b])",      // reserved double punctuator
      "/([z-a])",        // range out of order
      "/((?=a)*)",       // quantified lookahead
      "/(\\2)",          // back-reference beyond the groups
      "/(a{3,2})",       // quantifier bounds out of order
      "/((?<n>a)(?<n>b))",  // duplicate group name
  };
  for (const char* pathname : invalid) {
    EXPECT_FALSE(UrlPattern::create(init({{"pathname", pathname}})).ok()) << pathname;
  }
}

TEST(RegexDialect, ConstructsThatStdRegexCannotExpressAreErrors) {
  // Valid ECMAScript, but std::regex has no lookbehind, property escapes, class strings or
  // modifiers; such patterns fail to compile instead of matching differently.
  const char* unsupported[] = {"/((?<=a)b)", "/((?<!a)b)", "/(\\p{L})", "/([\\q{abc}])", "/((?i:a))"};
  for (const char* pathname : unsupported) {
    auto p = UrlPattern::create(init({{"pathname", pathname}}));
    EXPECT_FALSE(p.ok()) << pathname;
  }
}

}  // namespace
