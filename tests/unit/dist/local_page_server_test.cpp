/*
 * Checks the page files compiled into the program and the handler that serves them on the local
 * page origin. It covers embedded_asset_table's order, contents and content-security hashes,
 * get_asset's Brotli decoding on hand-made tables, and csp_hashes' ordering. It also covers
 * serve_local_asset's status, headers, body and merged Content-Security-Policy. Reference texts
 * come from the dist directory of the source tree, and expected hash sources are computed here
 * with SHA-256 and base64, so an embedded table that no longer matches the files fails. Hand-made
 * AssetTable values hold streams made by the brotli helper.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/assets.h"
#include "platform/core/config.h"

namespace {

using platform::AssetEntry;
using platform::AssetTable;
using platform::LocalResponse;
using platform::PageHashList;
using platform::PolicyHash;
using platform::SecurityPolicy;

// The configured policy for the embedded-table tests. Its script-src lists only 'self', so the
// served page's header shows the inserted script hash right after it.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src ipc: http://ipc.localhost";

SecurityPolicy program_policy() {
  SecurityPolicy policy;
  policy.content_security_policy = std::string(kPolicy);
  return policy;
}

// Reads a file from the dist directory; the name carries no leading slash, which is why asset keys
// are passed through substr(1).
std::string dist_file(const std::string& name) {
  std::ifstream in(std::string(QUARLO_SOURCE_DIR) + "/dist/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Returns the first header with exactly this name, compared case-sensitively, or nullopt when it
// is absent, so EXPECT_EQ can compare it with an optional.
std::optional<std::string> header(const LocalResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Builds a CSP hash source. The 32-byte digest encodes to 44 base64 characters with padding,
// giving 8 + 44 + 1 = 53 characters in all. EVP_EncodeBlock also writes a terminating zero, which
// the 64-byte buffer has room for and n leaves out.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char base64[64];
  const int n = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(n)) +
         "'";
}

// Compresses at quality 11 into a buffer sized for the largest possible output. size goes in as
// the capacity and comes back as the bytes written, and the vector is cut to that. A failure is
// recorded by EXPECT_TRUE, but the bytes are still returned.
std::vector<std::uint8_t> brotli(std::string_view data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Prefixes a path with local_page_origin, so the cases name only the part after the origin.
std::string address(std::string_view path) {
  return std::string(platform::local_page_origin) + std::string(path);
}

// ---------------------------------------------------------------------------------------------
// The embedded table: files, order, hashes.

TEST(EmbeddedAssets, HoldsTheThreePageFilesInTableOrderAndDecodesThemExactly) {
  const AssetTable table = platform::embedded_asset_table();
  const std::vector<std::string> keys = {"/error.css", "/error.js", "/error.html"};
  // The keys are listed in table order, not sorted, and iterate_assets must hold exactly these
  // three.
  ASSERT_EQ(table.iterate_assets().size(), keys.size());
  std::size_t compressed = 0, plain = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const AssetEntry& entry = table.iterate_assets()[i];
    EXPECT_EQ(entry.key, keys[i]);
    const std::optional<std::vector<std::uint8_t>> bytes = table.get_asset(keys[i]);
    ASSERT_TRUE(bytes) << keys[i];
    EXPECT_EQ(text(*bytes), dist_file(keys[i].substr(1))) << keys[i];
    compressed += entry.brotli.size();
    plain += bytes->size();
  }
  // Taken over all three files, the stored streams must be less than half the decoded size.
  EXPECT_LT(compressed * 2, plain);  // stored compressed
}

TEST(EmbeddedAssets, ScriptHashBelongsToEveryPageAndThePageHasNoneOfItsOwn) {
  const AssetTable table = platform::embedded_asset_table();
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0].kind, PolicyHash::Kind::Script);
  // The single global hash is the script's, recomputed from the dist file; the page's own hash
  // list exists but is empty.
  EXPECT_EQ(table.global_hashes[0].source, sha256_source(dist_file("error.js")));
  EXPECT_EQ(table.global_hashes[0].source.size(), 53u);
  ASSERT_EQ(table.page_hashes.size(), 1u);
  EXPECT_EQ(table.page_hashes[0].key, "/error.html");
  EXPECT_TRUE(table.page_hashes[0].hashes.empty());
  // csp_hashes returns the global hash both for the listed page and for a page the table does not
  // know.
  EXPECT_EQ(table.csp_hashes("/error.html").size(), 1u);
  EXPECT_EQ(table.csp_hashes("/other.html").size(), 1u);
}

TEST(EmbeddedAssets, LookUpMatchesOnlyExactKeys) {
  const AssetTable table = platform::embedded_asset_table();
  for (std::string_view key : {"/error.css", "/error.js", "/error.html"}) {
    EXPECT_TRUE(table.get_asset(key)) << key;
  }
  using namespace std::string_view_literals;
  // String-view literals keep the embedded zero of "/error.js\0" as part of the key. Near-misses
  // by one character, by case, by the leading slash, and an empty key all fail.
  for (std::string_view key : {"/error.cs"sv, "/error.jss"sv, "/Error.js"sv, "error.js"sv,
                               "/error.js\0"sv, "/error.htmx"sv, ""sv, "/"sv}) {
    EXPECT_FALSE(table.get_asset(key)) << key;
  }
}

// ---------------------------------------------------------------------------------------------
// get_asset on hand-made tables.

TEST(GetAsset, StreamThatDoesNotDecodeGivesNothing) {
  // About 100 kB of one repeated letter compress to a short stream, so decoding must grow far past
  // the input size. Half of that stream, bytes that do not decode, and an empty entry each give
  // nullopt.
  const std::vector<std::uint8_t> good = brotli(std::string(100000, 'a') + "end");
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
  const std::vector<std::uint8_t> empty;
  const AssetEntry entries[] = {
      {"/good", good}, {"/truncated", truncated}, {"/garbage", garbage}, {"/empty", empty}};
  // Only the entry list is filled; the other four members are left empty.
  const AssetTable table{entries, {}, {}, {}, {}};

  const std::optional<std::vector<std::uint8_t>> decoded = table.get_asset("/good");
  ASSERT_TRUE(decoded);  // grows far beyond the compressed size
  EXPECT_EQ(text(*decoded), std::string(100000, 'a') + "end");
  EXPECT_FALSE(table.get_asset("/truncated"));
  EXPECT_FALSE(table.get_asset("/garbage"));
  EXPECT_FALSE(table.get_asset("/empty"));
  EXPECT_FALSE(table.get_asset("/missing"));

  // A file that does not decode is served as a missing one.
  const LocalResponse response = serve_local_asset(table, program_policy(), address("/garbage"));
  // A stream that does not decode is answered with status 500 and a message naming the path
  // without its leading slash.
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(text(response.body), "asset not found: garbage");
}

TEST(GetAsset, CspHashesAreTheGlobalOnesFollowedByThePagesOwn) {
  // Hashes come back as the globals first, then the page's own in their listed order. A page with
  // an empty list and a page that is not listed both get the globals only.
  const PolicyHash global[] = {{PolicyHash::Kind::Script, "'g1'"}};
  const PolicyHash own[] = {{PolicyHash::Kind::Style, "'p1'"}, {PolicyHash::Kind::Script, "'p2'"}};
  const PageHashList pages[] = {{"/a.html", own}, {"/b.html", {}}};
  const AssetTable table{{}, global, pages, {}, {}};
  std::vector<std::string_view> a;
  for (const PolicyHash& h : table.csp_hashes("/a.html")) a.push_back(h.source);
  EXPECT_EQ(a, (std::vector<std::string_view>{"'g1'", "'p1'", "'p2'"}));
  EXPECT_EQ(table.csp_hashes("/b.html").size(), 1u);
  EXPECT_EQ(table.csp_hashes("/c.html").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// serve_local_asset on the embedded table.

struct RequestCase {
  std::string_view name;
  std::string address;
  int status;
  std::string_view content_type;
  std::string body;  // the dist file's name for a hit, the full text for a miss
};

// Expected body of a 500 answer; the path is written without its leading slash.
std::string miss(std::string_view path) { return "asset not found: " + std::string(path); }

TEST(ServeLocalAsset, AnswersEachRequestByTheLookUpRules) {
  // The cases show the look-up rules. Query and fragment are dropped, percent escapes are decoded
  // in either hex case, an encoded backslash acts as a separator, doubled leading slashes and one
  // trailing slash are ignored, and a path without a suffix gets .html. An empty path asks for
  // index.html, which the table lacks. Addresses outside the origin, including a host that only
  // begins the same way, also fall back to index.html. Matching is case-sensitive, and a doubled
  // .html is not reduced.
  const std::vector<RequestCase> cases = {
      {"page", address("/error.html"), 200, "text/html", "error.html"},
      {"page without suffix", address("/error"), 200, "text/html", "error.html"},
      {"trailing slash", address("/error.html/"), 200, "text/html", "error.html"},
      {"doubled leading slash", address("//error.html"), 200, "text/html", "error.html"},
      {"doubled slash, short form", address("//error"), 200, "text/html", "error.html"},
      {"encoded point", address("/error%2Ehtml"), 200, "text/html", "error.html"},
      {"encoded point, lower-case hex", address("/error%2ehtml"), 200, "text/html", "error.html"},
      {"encoded backslash separator", address("/%5Cerror.css"), 200, "text/css", "error.css"},
      {"query", address("/error.html?lang=de"), 200, "text/html", "error.html"},
      {"fragment", address("/error.html#top"), 200, "text/html", "error.html"},
      {"query after the short form", address("/error?x=/error.css"), 200, "text/html",
       "error.html"},
      {"style sheet", address("/error.css"), 200, "text/css", "error.css"},
      {"style sheet with query", address("/error.css?v=2"), 200, "text/css", "error.css"},
      {"script", address("/error.js"), 200, "text/javascript", "error.js"},
      {"root", address("/"), 500, "text/plain", miss("index.html")},
      {"bare origin", address(""), 500, "text/plain", miss("index.html")},
      {"bare origin with query", address("?a=b"), 500, "text/plain", miss("index.html")},
      {"unknown file", address("/missing.png"), 500, "text/plain", miss("missing.png")},
      {"wrong case", address("/ERROR.html"), 500, "text/plain", miss("ERROR.html")},
      {"suffix added twice", address("/error.html.html"), 500, "text/plain",
       miss("error.html.html")},
      {"outside the origin", "https://pages.localhost/error.html", 500, "text/plain",
       miss("index.html")},
      {"another host with the same beginning", "shell://pages.localhost.example/error.html", 500,
       "text/plain", miss("index.html")},
      {"decoded but invalid UTF-8", address("/%FFx"), 500, "text/plain", miss("\xEF\xBF\xBDx")},
      {"truncated UTF-8 sequence", address("/%E2%82x"), 500, "text/plain", miss("\xEF\xBF\xBDx")},
      {"valid UTF-8", address("/%C3%BC"), 500, "text/plain", miss("\xC3\xBC")},
      {"overlong UTF-8 encoding", address("/%E0%80%AF"), 500, "text/plain",
       miss("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"lone percent sign", address("/100%"), 500, "text/plain", miss("100%")},
  };
  // After decoding, each invalid or truncated UTF-8 sequence becomes one fixed three-byte sequence
  // in the reported path, and an overlong three-byte encoding turns into three of them. Valid
  // UTF-8 stays as it is, and a percent sign without two hex digits is kept as written.
  const AssetTable table = platform::embedded_asset_table();
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.address);
    const LocalResponse response = serve_local_asset(table, program_policy(), c.address);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(header(response, "Content-Type"), std::string(c.content_type));
    // Every answer, hit or miss, carries the same Access-Control-Allow-Origin value, and the
    // Content-Type header repeats the content_type field.
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "shell://pages.localhost");
    if (c.status == 200) {
      EXPECT_EQ(text(response.body), dist_file(c.body));
      // Only HTML hits carry a policy header; style sheets, scripts and all misses carry none.
      EXPECT_EQ(header(response, "Content-Security-Policy").has_value(),
                c.content_type == "text/html");
    } else {
      EXPECT_EQ(text(response.body), c.body);
      EXPECT_FALSE(header(response, "Content-Security-Policy"));
    }
  }
}

TEST(ServeLocalAsset, PagePolicyListsTheHashOfTheServedScriptUnderScriptSrc) {
  const AssetTable table = platform::embedded_asset_table();
  const LocalResponse script = serve_local_asset(table, program_policy(), address("/error.js"));
  ASSERT_EQ(script.status, 200);
  // The hash is computed from the bytes actually served, so the test ties the embedded hash to the
  // served script.
  const std::string hash = sha256_source(text(script.body));

  for (std::string_view path : {"/error.html", "/error"}) {
    const LocalResponse page = serve_local_asset(table, program_policy(), address(path));
    // The hash is inserted directly after 'self' in script-src, and the other directives keep
    // their configured text and order. The short form /error gets the same header.
    EXPECT_EQ(header(page, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self' " + hash +
                  "; style-src 'self'; img-src 'self' data:; font-src 'self'; "
                  "connect-src ipc: http://ipc.localhost")
        << path;
  }
}

// ---------------------------------------------------------------------------------------------
// The policy header on hand-made tables.

struct PolicyCase {
  std::string_view name;
  std::optional<std::string> policy;
  bool modification_disabled;
  std::optional<std::string> expected;  // nothing: no header
};

TEST(ServeLocalAsset, PolicyGetsTheHashesOfThePage) {
  const std::vector<std::uint8_t> page = brotli("<p>");
  const AssetEntry entries[] = {{"/p.html", page}};
  const PolicyHash global[] = {{PolicyHash::Kind::Script, "'s1'"}};
  const PolicyHash own[] = {{PolicyHash::Kind::Style, "'t1'"}, {PolicyHash::Kind::Script, "'s2'"}};
  const PageHashList pages[] = {{"/p.html", own}};
  const AssetTable table{entries, global, pages, {}, {}};

  // The cases show the merging rules. Each hash is appended to the directive of its kind, with
  // global script hashes before the page's own, and a directive without 'self' gets 'self' before
  // its hashes. Missing script-src and style-src are added at the end in that order, and extra
  // blanks and empty directives are dropped, with the rest joined by "; ". With modification
  // disabled the configured text is sent unchanged, double blank included; with no policy
  // configured there is no header.
  const std::vector<PolicyCase> cases = {
      {"directives present", "script-src 'self'; style-src 'self' data:", false,
       "script-src 'self' 's1' 's2'; style-src 'self' data: 't1'"},
      {"'self' added before the hashes", "script-src https://cdn.test; style-src 'none'", false,
       "script-src https://cdn.test 'self' 's1' 's2'; style-src 'none' 'self' 't1'"},
      {"missing directives created", "default-src 'none'", false,
       "default-src 'none'; script-src 'self' 's1' 's2'; style-src 'self' 't1'"},
      {"blanks and empty directives normalised", "  img-src   'self'  ;;script-src 'self' ;", false,
       "img-src 'self'; script-src 'self' 's1' 's2'; style-src 'self' 't1'"},
      {"modification disabled", "script-src 'self';  style-src 'self'", true,
       "script-src 'self'; style-src 'self'"},
      {"no policy configured", std::nullopt, false, std::nullopt},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityPolicy policy;
    policy.content_security_policy = c.policy;
    policy.asset_csp_modification_disabled = c.modification_disabled;
    // /p reaches /p.html through the added suffix.
    const LocalResponse response = serve_local_asset(table, policy, address("/p"));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Security-Policy"), c.expected);
  }
}

TEST(ServeLocalAsset, PageWithoutHashesKeepsThePolicyAsConfigured) {
  const std::vector<std::uint8_t> page = brotli("<p>");
  const AssetEntry entries[] = {{"/p.html", page}};
  // With no hashes at all, neither global nor per page, the policy is sent as configured, and no
  // script-src or style-src is added.
  const AssetTable table{entries, {}, {}, {}, {}};
  SecurityPolicy policy;
  policy.content_security_policy = "default-src 'none'";
  EXPECT_EQ(header(serve_local_asset(table, policy, address("/p.html")), "Content-Security-Policy"),
            "default-src 'none'");
}

}  // namespace
