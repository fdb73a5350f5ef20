// Declarations that the stages of the URL pattern compiler share; not part of the interface.
// Each stage is a file of this folder: tokenizer, pattern_parser, generate_regexp,
// generate_pattern_string, canonicalize, component, constructor_string_parser and process_init;
// urlpattern.cpp is the API (web/urlpattern.h) on top of them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/result.h"
#include "web/urlpattern.h"
#include "web/utf8.h"

namespace web::urlpattern_detail {

// Text helpers

inline std::u32string to_code_points(std::string_view s) { return utf8_to_code_points(s); }
inline std::string to_utf8(std::u32string_view s) { return code_points_to_utf8(s); }
// Input strings are scalar value strings: invalid UTF-8 becomes U+FFFD.
inline std::string to_scalar_values(std::string_view s) { return to_utf8(to_code_points(s)); }

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

inline std::string strip_tab_and_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

inline bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

inline constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                                    "https", "ws",   "wss"};

// A code point of a group name ("first": at its start).
bool is_valid_name_code_point(char32_t c, bool first);

// Tokenizer (tokenizer.cpp)

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // in code points
  std::string value;
};

enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy);

// Pattern parser (pattern_parser.cpp)

using PartType = UrlPatternPartType;
using Modifier = UrlPatternModifier;
using Part = UrlPatternPart;

struct Options {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

inline const Options kDefaultOptions{"", "", false};
inline const Options kHostnameOptions{".", "", false};
inline const Options kPathnameOptions{"/", "/", false};

inline constexpr std::string_view kFullWildcardRegexp = ".*";

using EncodingCallback = Result<std::string> (*)(std::string_view);

std::string segment_wildcard_regexp(const Options& options);
// The part list of a component pattern; `encode` canonicalizes its fixed text.
Result<std::vector<Part>> parse_pattern(std::string_view input, const Options& options,
                                        EncodingCallback encode);

// Regexp generation (generate_regexp.cpp)

struct GeneratedRegexp {
  std::string source;
  std::vector<std::string> names;
  std::vector<bool> empty_means_skipped;
};

GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options);
std::string escape_regexp_string(std::string_view input);

// Pattern string generation (generate_pattern_string.cpp)

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);
std::string escape_pattern_string(std::string_view input);
// "*", "?", "+" or "".
std::string_view modifier_string(Modifier m);

// Canonicalization of component text (canonicalize.cpp)

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// `protocol` supplies the default port.
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// Components (component.cpp)

// With `force_regex`, the component matches through the regexp engine even when it needs none.
Result<UrlPattern::Component> compile_component(std::string_view input, EncodingCallback encode,
                                                const Options& options, bool force_regex = false);
bool protocol_component_matches_special_scheme(const UrlPattern::Component& protocol);
bool hostname_pattern_is_ipv6(std::string_view input);

// URLPatternInit processing (process_init.cpp)

// Whether an init describes a pattern (members stay pattern strings) or a URL (members are
// canonicalized).
enum class InitType { Pattern, Url };

// The init's members, completed from its base URL; `preset` is what an absent member starts as
// (null for a pattern, "" for a URL).
Result<UrlPatternInit> process_init(const UrlPatternInit& raw, InitType type,
                                    const std::optional<std::string>& preset);

}  // namespace web::urlpattern_detail
