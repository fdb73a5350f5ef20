// The URL parser on the web-platform-tests data, plus the helpers built on it.
#include "web/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tools/common/wpt_json.h"

namespace {

using nlohmann::json;

// Reads a JSON file of the web-platform-tests data.
json load_json(const std::string& path) {
  // Opened in binary so bytes reach the JSON parser unaltered. EXPECT rather than ASSERT, because
  // ASSERT cannot be used in a function that returns a value.
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << path;
  std::stringstream raw;
  raw << file.rdbuf();
  return json::parse(tools::replace_lone_surrogates(raw.str()));
}

// QUARLO_TEST_DATA must be a string literal defined at build time for this to compile.
std::string data_path(const char* name) { return std::string(QUARLO_TEST_DATA) + "/" + name; }

// An unknown name records a failure and yields "", so the calling comparison normally reports a
// difference too.
std::string getter(const web::Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "origin") return url.origin();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  ADD_FAILURE() << "unknown getter " << name;
  return {};
}

// Cases of urltestdata.json that this implementation does not pass, by input, with the reason.
const std::map<std::string, std::string>& known_gaps() {
  // Empty, so every case in the data must pass. EveryCase fails whenever a listed input starts
  // passing.
  static const std::map<std::string, std::string> gaps = {};
  return gaps;
}

// Returns an empty string when the case passes, else what differs.
std::string run_parsing_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const bool expect_failure = c.value("failure", false);
  // Starts as an error so the variable has a value before either branch assigns it.
  web::Result<web::Url> parsed = web::make_error("unset");
  // A null base is treated the same as no base.
  if (c.contains("base") && !c.at("base").is_null()) {
    parsed = web::Url::parse(input, c.at("base").get<std::string>());
  } else {
    parsed = web::Url::parse(input);
  }
  // For expected failures, any successful parse is the mismatch and an error is the pass.
  if (expect_failure) return parsed ? "parsed as " + parsed->href() + ", expected failure" : "";
  if (!parsed) return "failed (" + parsed.error_text() + ")";
  std::string diff;
  for (const char* name : {"href", "origin", "protocol", "username", "password", "host", "hostname",
                           "port", "pathname", "search", "hash"}) {
    // Fields the case leaves out are not checked.
    if (!c.contains(name)) continue;
    const std::string expected = c.at(name).get<std::string>();
    const std::string actual = getter(*parsed, name);
    if (actual != expected)
      diff += std::string(name) + ": \"" + actual + "\" != \"" + expected + "\"; ";
  }
  // A serialized URL parses back to the same record.
  if (diff.empty()) {
    // Reparsed without a base, so href must be absolute. Runs only when every field already
    // agreed.
    auto again = web::Url::parse(parsed->href());
    if (!again || again->href() != parsed->href()) diff = "href does not reparse to itself";
  }
  return diff;
}

TEST(UrlTestData, EveryCase) {
  const json cases = load_json(data_path("wpt/urltestdata.json"));
  int passed = 0, gaps = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    const std::string base =
        c.contains("base") && c["base"].is_string() ? c["base"].get<std::string>() : "null";
    const std::string diff = run_parsing_case(c);
    // Keyed by input alone, so one entry covers every case with that input, whatever the base.
    const auto gap = known_gaps().find(input);
    if (gap != known_gaps().end()) {
      ++gaps;
      EXPECT_FALSE(diff.empty()) << "known gap now passes, remove it from the list: " << input;
      continue;
    }
    if (diff.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input <" << input << "> base <" << base << ">: " << diff;
    }
  }
  // A floor so that a missing or truncated data file, which would yield few or no cases, cannot
  // pass.
  EXPECT_GT(passed, 800);
  std::cout << "urltestdata.json: " << passed << " passed, " << gaps << " known gaps\n";
}

TEST(UrlTestData, PercentEncodingUtf8) {
  const json cases = load_json(data_path("wpt/percent-encoding.json"));
  int checked = 0;
  for (const json& c : cases) {
    if (!c.is_object() || !c.at("output").contains("utf-8")) continue;
    const std::string input = c.at("input").get<std::string>();
    const std::string expected = c.at("output").at("utf-8").get<std::string>();
    // The same input goes into the query and the fragment of a special URL, and both must equal
    // the utf-8 output. percent_encode with SpecialQuery must agree as well.
    auto url = web::Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->search(), "?" + expected) << input;
    EXPECT_EQ(url->hash(), "#" + expected) << input;
    EXPECT_EQ(web::percent_encode(input, web::EncodeSet::SpecialQuery), expected) << input;
    ++checked;
  }
  // The count pins the number of utf-8 cases in the file.
  EXPECT_EQ(checked, 7);
}

web::Url must_parse(std::string_view text) {
  auto url = web::Url::parse(text);
  EXPECT_TRUE(url) << text;
  // On failure it records the error and returns a default Url, so the calling test continues.
  return url ? std::move(url.value()) : web::Url();
}

TEST(UrlHelpers, SetQueryEmptyTextKeepsAnEmptyQuery) {
  web::Url url = must_parse("https://h/p?old#f");
  web::url_set_query(url, "");
  // An empty query stays present, so "?" is serialized, yet search() is "" exactly as when there
  // is no query. Only query() tells the two apart.
  EXPECT_EQ(web::url_to_string(url), "https://h/p?#f");
  EXPECT_EQ(url.search(), "");
  ASSERT_TRUE(url.query().has_value());
  EXPECT_EQ(*url.query(), "");

  web::url_set_query(url, std::nullopt);
  EXPECT_EQ(web::url_to_string(url), "https://h/p#f");
  EXPECT_FALSE(url.query().has_value());

  // Encoded as the query state encodes: the special-query set for special URLs.
  web::url_set_query(url, "a b'#\xC3\xA9");
  EXPECT_EQ(web::url_to_string(url), "https://h/p?a%20b%27%23%C3%A9#f");
  web::Url other = must_parse("foo://h/p");
  web::url_set_query(other, "a b'");
  EXPECT_EQ(web::url_to_string(other), "foo://h/p?a%20b'");
}

TEST(UrlHelpers, SetFragment) {
  web::Url url = must_parse("https://h/p?q");
  web::url_set_fragment(url, "");
  EXPECT_EQ(web::url_to_string(url), "https://h/p?q#");
  // An embedded "#" stays literal in the fragment, but "`" is encoded.
  web::url_set_fragment(url, "a b`#");
  EXPECT_EQ(web::url_to_string(url), "https://h/p?q#a%20b%60#");
  web::url_set_fragment(url, std::nullopt);
  EXPECT_EQ(web::url_to_string(url), "https://h/p?q");
}

TEST(UrlHelpers, SetPathReplacesOnlyThePath) {
  web::Url url = must_parse("https://h/a/b?q#f");
  web::url_set_path(url, "/dav");
  EXPECT_EQ(web::url_to_string(url), "https://h/dav?q#f");
  // The text is resolved from the root: "x/.." cancels, and "?" is encoded instead of starting a
  // query. The query and fragment are untouched.
  web::url_set_path(url, "x/../y z?");
  EXPECT_EQ(web::url_to_string(url), "https://h/y%20z%3F?q#f");
  web::Url opaque = must_parse("mailto:someone");
  // URLs with an opaque path, such as mailto, are left unchanged.
  web::url_set_path(opaque, "/other");
  EXPECT_EQ(web::url_to_string(opaque), "mailto:someone");
}

TEST(UrlHelpers, PortOrDefault) {
  const struct {
    const char* url;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http://h/", 80},          {"https://h/", 443},       {"ws://h/", 80},
      {"wss://h/", 443},          {"ftp://h/", 21},          {"file:///x", std::nullopt},
      {"foo://h/", std::nullopt}, {"https://h:8443/", 8443}, {"https://h:443/", 443},
      {"foo://h:7/", 7},
  };
  for (const auto& c : cases) {
    // An explicit port equal to the scheme default still reports that port. "file" and unknown
    // schemes have no default.
    EXPECT_EQ(web::url_port_or_default(must_parse(c.url)), c.port) << c.url;
  }
  EXPECT_EQ(web::default_port_for_scheme("gopher"), std::nullopt);
}

TEST(UrlHelpers, ParseHostAndPercentCoding) {
  // With false the host is normalized: lowercased, IPv4 numbers rewritten in dotted decimal, IPv6
  // compressed with the embedded IPv4 in hex, and non-ASCII labels punycoded.
  auto host = web::parse_host("EXAMPLE.com", false);
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, "example.com");
  EXPECT_EQ(*web::parse_host("0x7f.1", false), "127.0.0.1");
  EXPECT_EQ(*web::parse_host("[::ffff:1.2.3.4]", false), "[::ffff:102:304]");
  EXPECT_EQ(*web::parse_host("b\xC3\xBC"
                             "cher.de",
                             false),
            "xn--bcher-kva.de");
  // With true, case is kept, controls are percent-encoded and a space is still rejected.
  EXPECT_FALSE(web::parse_host("A b", true));
  EXPECT_EQ(*web::parse_host("A%b\x01", true), "A%b%01");
  EXPECT_FALSE(web::parse_host("a b", false));
  EXPECT_FALSE(web::parse_host("", false));
  EXPECT_FALSE(web::parse_host("1.2.3.256", false));

  EXPECT_EQ(web::percent_encode("a b/?#\xE2\x80\xA0", web::EncodeSet::Path),
            "a%20b/%3F%23%E2%80%A0");
  EXPECT_EQ(web::percent_encode("a:b@c", web::EncodeSet::Userinfo), "a%3Ab%40c");
  EXPECT_EQ(web::percent_encode("a&b+c", web::EncodeSet::Component), "a%26b%2Bc");
  EXPECT_EQ(web::percent_encode("*-._~!", web::EncodeSet::FormUrlencoded), "*-._%7E%21");
  // A byte that is not valid UTF-8 is encoded as the UTF-8 of U+FFFD.
  EXPECT_EQ(web::percent_encode("\xFF", web::EncodeSet::C0Control), "%EF%BF%BD");
  // Malformed escapes ("%2g", a lone "%") stay literal, hex digits of either case decode, and
  // other bytes pass through.
  EXPECT_EQ(web::percent_decode("%41%2g%%7e%E2%80%A0"), "A%2g%~\xE2\x80\xA0");
}

TEST(UrlHelpers, FailureIsAValue) {
  auto url = web::Url::parse("http://exa mple.org/");
  ASSERT_FALSE(url);
  EXPECT_FALSE(url.error_text().empty());
  EXPECT_FALSE(web::Url::parse("relative/path"));
  EXPECT_FALSE(web::Url::parse("a", "not a base"));
  web::Url kept = must_parse("https://h/");
  // A failed set_href leaves the URL unchanged.
  EXPECT_FALSE(kept.set_href("no scheme"));
  EXPECT_EQ(kept.href(), "https://h/");
}

}  // namespace
