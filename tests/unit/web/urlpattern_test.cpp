#include "web/urlpattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/urlpattern-conformance/wpt_case.h"
#include "web/urlpattern/testing.h"

namespace {

using web::UrlPattern;
using web::UrlPatternInit;
using web::urlpattern_testing::ComponentKind;

UrlPatternInit init(const nlohmann::json& members) { return urlpattern_wpt::to_init(members); }

// ---------------------------------------------------------------------------------------------
// Every case of the web-platform-tests data.

const std::vector<nlohmann::json>& wpt_cases() {
  static const std::vector<nlohmann::json> cases = [] {
    std::ifstream in(std::string(QUARLO_TEST_DATA) + "/wpt/urlpatterntestdata.json",
                     std::ios::binary);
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
        CtorCase{"https://u\\:p@h.example:8080/a/b?q=1#frag",
                 {"https", "u", "p", "h.example", "8080", "/a/b", "q=1", "frag", {}}},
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
        CtorCase{"http{s}?://{*.}?example.com/*",
                 {"http{s}?", {}, {}, "{*.}?example.com", "", "/*", {}, {}, {}}},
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
      "/relative/without/base",  // no protocol and no base URL
      "https://h/:id/:id",       // duplicate group name
      "https://h/(a",            // unterminated regexp group
      "https://h/((a))",         // capturing group inside a regexp group
      "https://h/(?a)",          // regexp group starting with "?"
      "https://h/([)",           // invalid regular expression
      "https://h/{a",            // unclosed group
      "https://h:99999/",        // port out of range
      "https://bad host/",       // forbidden host code point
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
  auto p = UrlPattern::create("https://h.example/Foo/:x/\\?Q=1#Top", std::nullopt,
                              {.ignore_case = true});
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
// The regular expression dialect of custom groups ("v" flag semantics on ICU).

struct RegexCase {
  const char* pathname;  // a pathname pattern
  const char* input;     // a pathname
  bool match;
  friend void PrintTo(const RegexCase& c, std::ostream* os) {
    *os << c.pathname << " on " << c.input;
  }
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
    testing::Values(
        RegexCase{"/([[a-z]--[aeiou]])", "/b", true}, RegexCase{"/([[a-z]--[aeiou]])", "/e", false},
        RegexCase{"/([\\w&&[^\\d]]+)", "/ab_c", true}, RegexCase{"/([\\w&&[^\\d]]+)", "/a1", false},
        RegexCase{"/([^])", "/x", true}, RegexCase{"/(a[]?)", "/a", true},
        RegexCase{"/((?<y>\\d\\d)-\\k<y>)", "/12-12", true},
        RegexCase{"/((?<y>\\d\\d)-\\k<y>)", "/12-13", false},
        RegexCase{"/(\\u{62}\\x63\\u0064)", "/bcd", true}, RegexCase{"/(a{2,3})", "/aaa", true},
        RegexCase{"/(a{2,3})", "/aaaa", false}, RegexCase{"/((?!x)\\w+)", "/xa", false},
        RegexCase{"/([\\-\\&])", "/-", true}, RegexCase{"/(.)", "/%", true},
        // Unicode properties and lookbehind.
        RegexCase{"/(\\p{L}+)", "/abc", true}, RegexCase{"/(\\p{L}+)", "/a1", false},
        RegexCase{"/([\\P{L}--\\d])", "/-", true}, RegexCase{"/([\\P{L}--\\d])", "/1", false},
        RegexCase{"/(a(?<=a)b)", "/ab", true}, RegexCase{"/((?<!a)b)", "/b", true},
        // A back-reference to a group that is open, not yet opened or not taken part matches the
        // empty string; one to a group that took part matches its text.
        RegexCase{"/((?<n>a\\k<n>))", "/a", true}, RegexCase{"/(\\k<n>(?<n>a))", "/a", true},
        RegexCase{"/((?<n>a)?\\k<n>b)", "/b", true}, RegexCase{"/((?<n>a)?\\k<n>b)", "/aab", true},
        RegexCase{"/((?<n>a)?\\k<n>b)", "/ab", false},
        // ECMAScript's "\\d", "\\w", "$" and "." rather than ICU's wider ones.
        RegexCase{"/(\\w+)", "/%C3%A9", false}, RegexCase{"/(\\d)", "/%D9%A3", false},
        RegexCase{"/(a\\b)", "/a", true}, RegexCase{"/(a\\B.)", "/ab", true}));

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
      "/(\\m)",             // identity escape of a letter
      "/(a{)",              // lone brace
      "/(a])",              // lone bracket
      "/([(])",             // class syntax character unescaped
      "/([a-])",            // dangling range
      "/([a&&&b])",         // reserved double punctuator
      "/([z-a])",           // range out of order
      "/((?=a)*)",          // quantified lookahead
      "/(\\2)",             // back-reference beyond the groups
      "/(a{3,2})",          // quantifier bounds out of order
      "/((?<n>a)(?<n>b))",  // duplicate group name
  };
  for (const char* pathname : invalid) {
    EXPECT_FALSE(UrlPattern::create(init({{"pathname", pathname}})).ok()) << pathname;
  }
}

TEST(RegexDialect, ConstructsThatIcuCannotExpressAreErrors) {
  // Valid ECMAScript, but ICU has no class strings or modifiers and takes lookbehind of bounded
  // length only; such patterns fail to compile instead of matching differently.
  const char* unsupported[] = {"/([\\q{abc}])", "/((?i:a))", "/((?<=a+)b)"};
  for (const char* pathname : unsupported) {
    auto p = UrlPattern::create(init({{"pathname", pathname}}));
    EXPECT_FALSE(p.ok()) << pathname;
  }
}

TEST(RegexDialect, GroupNameCutOffByTheEndIsAnError) {
  // Each source ends inside a group name; the name scan must stop at the end of the input.
  for (const char* source : {"(?<", "a(?<", "(?<=a)(?<", "(?<n", "(?<n>a)\\k<n"}) {
    auto r = web::UrlPatternRegex::compile(source, false);
    EXPECT_FALSE(r.ok()) << source;
  }
}

// ---------------------------------------------------------------------------------------------
// Long inputs: components without a custom regexp part match on the part matcher, whose stack does
// not grow with the input (std::regex recursed per byte and overflowed the stack at ~100 kB).

struct LongCase {
  const char* pattern;   // a pathname pattern
  std::string pathname;  // a pathname
  // The groups of a match, in order; no match when empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
  bool ignore_case = false;
};

TEST(UrlPatternLongInput, PartMatcherTakesMegabyteComponents) {
  const std::string a(1'000'000, 'a');
  const std::string b(1'000'000, 'b');
  std::string segments;  // "/x/x/.../x", a million bytes
  while (segments.size() < 1'000'000) segments += "/x";
  const LongCase cases[] = {
      {"/:a/*", "/" + a + "/" + b, {{"a", a}, {"0", b}}},
      {"/:a/*", "/" + a, {}},  // the segment runs to the end without meeting the second "/"
      {"/foo/:id", "/foo/" + a, {{"id", a}}},
      {"/foo/:id", "/foo/" + a + "/", {}},
      {"/FOO/:id", "/foo/" + a, {{"id", a}}, true},
      {"/*", "/" + a, {{"0", a}}},
      {"/*/:x", "/" + a + "/" + b, {{"0", a}, {"x", b}}},  // the wildcard gives back a megabyte
      {"/:a+", "/" + a + "/" + b, {{"a", a + "/" + b}}},
      {"/:a+", segments, {{"a", segments.substr(1)}}},
      {"/:a+", "/" + a + "//", {}},
      {"/:a*", "/" + a + "/" + b, {{"a", a + "/" + b}}},
      {"/:a?/:b", "/" + a + "/" + b, {{"a", a}, {"b", b}}},
      {"/:a?/:b", "/" + b, {{"a", std::nullopt}, {"b", b}}},
      {"/:a:b", "/" + a, {{"a", "a"}, {"b", a.substr(1)}}},  // the first group is lazy
      // Every split of the run is tried once only; a naive backtracker takes cubic time here.
      {"/:a:b:c", "/" + a + "/", {}},
      {"/{:a.}*:b", "/" + a, {{"a", std::nullopt}, {"b", a}}},
  };
  for (const LongCase& c : cases) {
    auto p = UrlPattern::create(init({{"pathname", c.pattern}}), {.ignore_case = c.ignore_case});
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error_text();
    auto r = p->exec(init({{"pathname", c.pathname}}));
    ASSERT_TRUE(r.ok()) << c.pattern;
    ASSERT_EQ(r->has_value(), !c.groups.empty()) << c.pattern;
    EXPECT_EQ(p->test(init({{"pathname", c.pathname}})).value(), !c.groups.empty()) << c.pattern;
    if (!r->has_value()) continue;
    EXPECT_EQ((*r)->pathname.input, c.pathname) << c.pattern;
    // EXPECT_EQ would print megabytes on a failure; compare and report sizes.
    ASSERT_EQ((*r)->pathname.groups.size(), c.groups.size()) << c.pattern;
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      const auto& [name, value] = (*r)->pathname.groups[i];
      EXPECT_EQ(name, c.groups[i].first) << c.pattern;
      EXPECT_TRUE(value == c.groups[i].second)
          << c.pattern << " group " << name << ": "
          << (value ? std::to_string(value->size()) : "undefined") << " bytes, expected "
          << (c.groups[i].second ? std::to_string(c.groups[i].second->size()) : "undefined");
    }
  }
}

TEST(UrlPatternLongInput, CustomRegexpComponentsStopAtTheirBounds) {
  // ICU keeps its backtracking state on the heap: a plain loop takes a megabyte, while one that
  // keeps a choice per byte exhausts the engine's stack bound and does not match.
  std::string alternatives = "a";
  for (int i = 0; i < 63; ++i) alternatives += "|b";
  const std::string digits = "/" + std::string(1'000'000, '7');
  const std::string letters = "/" + std::string(1'000'000, 'a');
  const struct {
    std::string pattern;
    std::string pathname;
    bool match;
  } cases[] = {{"/:x(\\d+)", digits, true},
               {"/:x((?:" + alternatives + ")+)", letters, false},
               {"/:x((?:" + alternatives + ")+)", "/aaaa", true}};
  for (const auto& c : cases) {
    auto p = UrlPattern::create(init({{"pathname", c.pattern}}));
    ASSERT_TRUE(p.ok()) << c.pattern;
    ASSERT_TRUE(p->has_regexp_groups());
    auto r = p->exec(init({{"pathname", c.pathname}}));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->has_value(), c.match) << c.pattern << " on " << c.pathname.size() << " bytes";
    EXPECT_EQ(p->test(init({{"pathname", c.pathname}})).value(), c.match) << c.pattern;
    if (c.match) {
      EXPECT_TRUE(*(*r)->pathname.group("x") == c.pathname.substr(1)) << c.pattern;
    }
  }
}

// Backtracking that grows exponentially with the input stops at the engine's time limit and is no
// match; std::regex took seconds at 16 bytes and over a minute at 24.
TEST(UrlPatternLongInput, CatastrophicBacktrackingIsNoMatch) {
  auto p = UrlPattern::create(init({{"pathname", "**(x)"}}));
  ASSERT_TRUE(p.ok()) << p.error_text();
  ASSERT_TRUE(p->has_regexp_groups());
  for (std::size_t n : {16, 24, 64}) {
    const std::string pathname(n, 'a');
    EXPECT_FALSE(p->test(init({{"pathname", pathname}})).value()) << n;
    auto r = p->exec(init({{"pathname", pathname}}));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value()) << n;
  }
  // The same pattern still matches where it quickly can.
  EXPECT_TRUE(p->test(init({{"pathname", "aax"}})).value());
}

// Backtracking that grows exponentially with the run of "a" that the pattern ends in (by about
// 1.6 per "a"): a run of 28 matches within the time limit, one of 48, which takes some 800 times
// the limit's work, is cut off and does not match (though ECMAScript matches it).
TEST(UrlPatternLongInput, TimeLimitLetsShortInputsMatch) {
  const struct {
    std::size_t run;     // of "a" that the pattern ends in
    std::size_t length;  // of the run of "a" in the input
    std::optional<std::string> group;
  } cases[] = {
      {28, 29, "a"}, {28, 30, "aa"}, {28, 60, std::string(32, 'a')}, {48, 49, std::nullopt}};
  for (const auto& c : cases) {
    auto p = UrlPattern::create(init({{"pathname", "/((?:a|aa)*)" + std::string(c.run, 'a')}}));
    ASSERT_TRUE(p.ok()) << p.error_text();
    auto r = p->exec(init({{"pathname", "/" + std::string(c.length, 'a')}}));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->has_value(), c.group.has_value()) << c.run << " on " << c.length;
    if (c.group) {
      EXPECT_EQ(*(*r)->pathname.group("0"), c.group) << c.run << " on " << c.length;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The part matcher against ICU running the generated expression: the same matches and the
// same groups, undefined ones included.

struct DiffPattern {
  const char* pattern;
  ComponentKind kind;
  bool ignore_case;
};

TEST(UrlPatternPartMatcher, AgreesWithGeneratedRegex) {
  using K = ComponentKind;
  const DiffPattern patterns[] = {
      {"/:a/*", K::Pathname, false},
      {"/foo/:id", K::Pathname, false},
      {"/*", K::Pathname, false},
      {"/:a+", K::Pathname, false},
      {"/:a*", K::Pathname, false},
      {"/:a?", K::Pathname, false},
      {"/:a?/:b", K::Pathname, false},
      {"{/:a}?/:b?", K::Pathname, false},
      {"/:a:b", K::Pathname, false},
      {"/:a:b:c", K::Pathname, false},
      {"/*/:a", K::Pathname, false},
      {"/*?", K::Pathname, false},
      {"/*+", K::Pathname, false},
      {"/**", K::Pathname, false},
      {"/*/*", K::Pathname, false},
      {"/:a*/:b+", K::Pathname, false},
      {"{/x:a}*", K::Pathname, false},
      {"{/:a.y}+", K::Pathname, false},
      {"{x:a}?", K::Pathname, false},
      {"/{ab}*c", K::Pathname, false},
      {"/{ab}+", K::Pathname, false},
      {"/{a}?b", K::Pathname, false},
      {"/(.*)", K::Pathname, false},
      {"/([^\\/]+?)", K::Pathname, false},
      {"{/*}*", K::Pathname, false},
      {"{/*.}+", K::Pathname, false},
      {"/:a.:b?", K::Pathname, false},
      {"/FOO/:id", K::Pathname, true},
      {"/{Ab}*:x", K::Pathname, true},
      {"/*X*", K::Pathname, true},
      {"*.example.com", K::Hostname, false},
      {":sub.example.com", K::Hostname, false},
      {"{:a.}*example.com", K::Hostname, false},
      {":a+", K::Hostname, false},
      {":a.:b*", K::Hostname, false},
      {":a*", K::Search, false},
      {"a=:v&*", K::Search, false},
      {"{a:x}+", K::Search, false},
      {"*:x", K::Search, false},
      {":x*:y", K::Search, false},
      {"{:x&}*:y?", K::Search, false},
      {"A=:v", K::Search, true},
  };
  const char* inputs[] = {
      "",
      "/",
      "//",
      "/foo",
      "/foo/bar",
      "/foo/bar/baz",
      "/foo//",
      "/a/b/c/d",
      "/ab",
      "/abab",
      "/ababc",
      "/abc",
      "/b",
      "/x1/x2",
      "/x1",
      "/FOO/bar",
      "/a.y/b.y",
      "/a.b.y",
      "/a.y",
      "x",
      "xyz",
      "/aBAbq",
      "/zXz",
      "/a\nb",
      "/a\r/b",
      "a.b",
      "example.com",
      "x.example.com",
      "a.b.example.com",
      ".example.com",
      "a=1&b=2",
      "a=1",
      "ax",
      "axax",
      "x&y&",
      "x&y",
      "a=",
      "&&",
  };
  std::size_t compared = 0, matched = 0;
  for (const DiffPattern& d : patterns) {
    auto parts =
        web::urlpattern_testing::compile_component(d.pattern, d.kind, d.ignore_case, false);
    auto regex = web::urlpattern_testing::compile_component(d.pattern, d.kind, d.ignore_case, true);
    ASSERT_TRUE(parts.ok() && regex.ok()) << d.pattern;
    ASSERT_EQ(regex->shape, UrlPattern::Component::Shape::Regex) << d.pattern;
    ASSERT_NE(parts->shape, UrlPattern::Component::Shape::Regex) << d.pattern;
    for (const char* input : inputs) {
      const auto expected = regex->exec(input);
      const auto actual = parts->exec(input);
      ++compared;
      ASSERT_EQ(actual.has_value(), expected.has_value()) << d.pattern << " on '" << input << "'";
      EXPECT_EQ(parts->matches(input), expected.has_value())
          << d.pattern << " on '" << input << "'";
      if (!expected) continue;
      ++matched;
      EXPECT_EQ(actual->groups, expected->groups) << d.pattern << " on '" << input << "'";
    }
  }
  // The table must exercise matches as well as failures.
  EXPECT_GT(matched, compared / 10);
  EXPECT_LT(matched, compared);
}

}  // namespace
