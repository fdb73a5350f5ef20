/*
 * Compiles URL patterns into one matcher per URL component and runs them against URLs.
 * ConstructorStringParser splits a pattern string into component strings using lenient tokens;
 * process_init fills gaps from a base URL, and create turns any still-missing component into "*".
 * Each component string is tokenized strictly and turned into parts by PatternParser, whose
 * encoding callback canonicalizes literal text. compile_component then builds a regex source, a
 * parts matcher or regex, and a regenerated pattern string. Matching turns a Url or init into
 * eight component strings and checks them in order from protocol to hash, stopping at the first
 * mismatch.
 */
#include "web/urlpattern.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "web/urlpattern_regex.h"
#include "web/urlpattern_testing.h"
#include "web/utf8.h"

namespace web {
namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers

std::u32string to_code_points(std::string_view s) { return utf8_to_code_points(s); }
std::string to_utf8(std::u32string_view s) { return code_points_to_utf8(s); }

// Input strings are scalar value strings: invalid UTF-8 becomes U+FFFD.
std::string to_scalar_values(std::string_view s) { return to_utf8(to_code_points(s)); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Removes every tab, LF and CR anywhere in the string, not only at the ends, before the component
// canonicalizers parse their input.
std::string strip_tab_and_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// These are the same six schemes as in is_special_scheme.
// protocol_component_matches_special_scheme tests a protocol pattern against each one, so the two
// lists must agree.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// A name starts with '$', '_' or an ID_Start code point and continues with '$', 0x200C, 0x200D or
// ID_Continue code points. So ":id2" names "id2", but ":2" has no name.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (first)
    return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == '$' || c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
  Open,
  Close,
  // Holds the expression between the parentheses, without them.
  Regexp,
  Name,
  Char,
  // The value is the single code point after the backslash, while the token spans both.
  EscapedChar,
  // Either '+' or '?'. A '?' may also begin a search component in a constructor string.
  OtherModifier,
  // A '*' can be a full wildcard or a modifier, depending on what precedes it in the parser.
  Asterisk,
  // Always the last token, with an empty value and an index equal to the input length.
  End,
  // Produced only in lenient mode, for text that strict mode rejects.
  InvalidChar
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // in code points
  // The UTF-8 text of the token; for Name and Regexp tokens it excludes the ':' or the
  // parentheses.
  std::string value;
};

// Strict stops at the first bad construct; Lenient records it as an InvalidChar token and goes on.
// PatternParser uses Strict and ConstructorStringParser uses Lenient.
enum class TokenizePolicy { Strict, Lenient };

// index_ is where the current token starts, next_index_ is one past the last code point read, and
// code_point_ is that code point. Each pass of run reads at index_ and adds one token, and add
// moves index_ to where the next token starts.
class Tokenizer {
 public:
  Tokenizer(const std::u32string& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const std::size_t length = input_.size();
    while (index_ < length) {
      seek_and_get_next(index_);
      if (code_point_ == '*') {
        add_default(TokenType::Asterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_default(TokenType::OtherModifier);
        continue;
      }
      if (code_point_ == '\\') {
        // A backslash as the last code point has nothing to escape; in lenient mode only the
        // backslash becomes an InvalidChar token.
        if (index_ == length - 1) {
          if (!error(next_index_, index_)) return make_error("pattern ends with a backslash");
          continue;
        }
        // The escaped token's value starts after the backslash and ends after the next code point,
        // so "\:" yields the one-character value ":".
        std::size_t escaped_index = next_index_;
        get_next();
        add_with_length(TokenType::EscapedChar, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_default(TokenType::Open);
        continue;
      }
      if (code_point_ == '}') {
        add_default(TokenType::Close);
        continue;
      }
      if (code_point_ == ':') {
        // Reads name code points after ':', and only the first is checked with the stricter
        // first-code-point rule. For ":foo/" the Name token holds "foo" and the next token starts
        // at '/'.
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // A ':' followed by no name code point fails; in lenient mode just the ':' becomes
        // InvalidChar.
        if (name_position <= name_start) {
          if (!error(name_start, index_)) return make_error("missing group name after ':'");
          continue;
        }
        add_with_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (code_point_ == '(') {
        auto r = regexp();
        if (!r.ok()) return r.error();
        continue;
      }
      add_default(TokenType::Char);
    }
    // The End token sits at the input length with an empty value.
    add_with_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Scans a "(...)" group starting after its '('. depth counts nested parentheses, which must open
  // non-capturing groups "(?"; escapes skip one code point, and only ASCII is allowed. For "(\d+)"
  // at index 0, the ')' at index 4 ends the scan with regexp_position 5, and the value is the 3
  // code points from index 1: "\d+".
  Result<void> regexp() {
    const std::size_t length = input_.size();
    int depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    const char* problem = nullptr;
    while (regexp_position < length) {
      seek_and_get_next(regexp_position);
      if (code_point_ >= 0x80) {
        problem = "regular expression group contains a non-ASCII character";
        break;
      }
      // A '?' directly after the opening '(' is rejected.
      if (regexp_position == regexp_start && code_point_ == '?') {
        problem = "regular expression group starts with '?'";
        break;
      }
      if (code_point_ == '\\') {
        if (regexp_position == length - 1) {
          problem = "regular expression group ends with a backslash";
          break;
        }
        get_next();
        if (code_point_ >= 0x80) {
          problem = "regular expression group contains a non-ASCII character";
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (regexp_position == length - 1) {
          problem = "unterminated regular expression group";
          break;
        }
        // Peeks at the code point after a nested '(' and then restores next_index_, so the '?' is
        // scanned again as an ordinary character in the next pass.
        std::size_t temporary_position = next_index_;
        get_next();
        if (code_point_ != '?') {
          problem = "capturing groups are not allowed inside a regular expression group";
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    // The input ran out before the matching ')'.
    if (problem == nullptr && depth != 0) problem = "unterminated regular expression group";
    // regexp_position is one past the closing ')', so a zero length here means "()".
    if (problem == nullptr && regexp_position - regexp_start - 1 == 0)
      problem = "empty regular expression group";
    if (problem != nullptr) {
      // In lenient mode only the opening '(' becomes an InvalidChar token, since error covers
      // index_ up to regexp_start, and tokenizing resumes right after it.
      if (!error(regexp_start, index_)) return make_error(problem);
      return {};
    }
    // The token ends past the ')', but its value, regexp_position - regexp_start - 1 code points
    // long, excludes it.
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return {};
  }

  // Reads without a bounds check. Callers keep next_index_ below the input length, either by a
  // loop bound or by first checking for the last code point.
  void get_next() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // The token records index_ as its start, and then index_ jumps to next_position. That position
  // may lie past the value's end, as for Regexp tokens whose closing ')' is skipped.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(Token{
        type, index_, to_utf8(std::u32string_view(input_).substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  // Makes a token for the single code point just read.
  void add_default(TokenType type) { add_with_length(type, next_index_, index_); }
  // False in strict mode (the caller fails); in lenient mode the text becomes an invalid-char
  // token.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) return false;
    add_with_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  // Held by reference; tokenize builds and runs the tokenizer within one call, so the string
  // outlives it.
  const std::u32string& input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// ---------------------------------------------------------------------------------------------
// Parts and the pattern parser

using PartType = UrlPatternPartType;
using Modifier = UrlPatternModifier;
using Part = UrlPatternPart;

// delimiter bounds a segment wildcard. prefix is the code point that a Char token directly before
// a group may become, as the group's prefix instead of literal text.
struct Options {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

const Options kDefaultOptions{"", "", false};
// Hostnames split on '.' and take no prefix; pathnames split on '/' and take '/' as prefix.
const Options kHostnameOptions{".", "", false};
const Options kPathnameOptions{"/", "/", false};

// The regex text of "*"; a group whose regex equals it becomes a FullWildcard part.
constexpr std::string_view kFullWildcardRegexp = ".*";

using EncodingCallback = Result<std::string> (*)(std::string_view);

// Backslash-escapes regex syntax characters and '/', so literal text matches itself in the
// generated regex: "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

// Escapes the characters that carry meaning in pattern syntax, so literal text re-parses as
// literal text: "a:b" becomes "a\:b".
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

// Matches one or more non-delimiter characters, lazily. For pathnames this is "[^\/]+?"; with the
// empty default delimiter the class excludes nothing.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// None maps to the empty string, so callers may append the result in every case.
std::string_view modifier_string(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// Turns the strict token list of one component into parts. Literal text gathers in pending_ until
// a group or the end makes flush_pending emit it, canonicalized by encode_, as one FixedText part.
// Unnamed groups get the names "0", "1", ... from next_numeric_name_ in order of appearance.
class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each pass handles one construct: an optional Char followed by a name or regexp or wildcard,
  // plain or escaped text, a "{...}" group, or the End token. In the pathname pattern "/:id", the
  // Char "/" equals the pathname prefix and becomes the part's prefix. With hostname options the
  // same '/' would go to pending_ as literal text.
  Result<std::vector<Part>> run(std::string_view input) {
    auto tokens = tokenize(to_code_points(input), TokenizePolicy::Strict);
    if (!tokens.ok()) return tokens.error();
    tokens_ = std::move(tokens.value());
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      // A '*' counts as a wildcard only when no name precedes it; after ":a" it is left for
      // try_consume_modifier.
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : "";
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending text is flushed first so that literal text and groups keep their order in
        // parts_.
        if (auto r = flush_pending(); !r.ok()) return r.error();
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r.ok())
          return r.error();
        continue;
      }
      // A Char not followed by a group is literal text, as is an escaped character.
      const Token* fixed = char_token;
      if (fixed == nullptr) fixed = try_consume(TokenType::EscapedChar);
      if (fixed != nullptr) {
        pending_ += fixed->value;
        continue;
      }
      // A brace group holds literal prefix text, an optional name and regexp or wildcard, and
      // literal suffix text, then '}' and an optional modifier.
      if (try_consume(TokenType::Open) != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (try_consume(TokenType::Close) == nullptr) return make_error("expected '}' in pattern");
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r.ok()) {
          return r.error();
        }
        continue;
      }
      // Only End may remain here. A stray '}' or a modifier after plain text, as in "a?", fails.
      if (auto r = flush_pending(); !r.ok()) return r.error();
      if (try_consume(TokenType::End) == nullptr)
        return make_error("unexpected character in pattern");
    }
    return std::move(parts_);
  }

 private:
  // tokens_ always ends with End, and End is consumed only by the final check in run, so
  // tokens_[index_] is always in range.
  const Token* try_consume(TokenType type) {
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (name_token == nullptr && t == nullptr) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // Joins consecutive Char and EscapedChar values, the literal text inside braces.
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (t == nullptr) t = try_consume(TokenType::EscapedChar);
      if (t == nullptr) break;
      result += t->value;
    }
    return result;
  }

  // Encodes all pending literal text in one call; an encoding error stops the parse.
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded.ok()) return encoded.error();
    pending_.clear();
    parts_.push_back(
        Part{PartType::FixedText, std::move(encoded.value()), Modifier::None, "", "", ""});
    return {};
  }

  // Builds one part from a group or braced text. Braced text without a modifier joins pending_, so
  // "{abc}" parses like "abc"; with a modifier it becomes its own FixedText part, as in "{abc}?".
  // An empty "{}" with a modifier adds nothing. A regex equal to a wildcard's text is stored as
  // that wildcard type with an empty value, so "(.*)" and "*" give the same part.
  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") {
        modifier = Modifier::Optional;
      } else if (modifier_token->value == "*") {
        modifier = Modifier::ZeroOrMore;
      } else if (modifier_token->value == "+") {
        modifier = Modifier::OneOrMore;
      }
    }
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r.ok()) return r;
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded.ok()) return encoded.error();
      parts_.push_back(Part{PartType::FixedText, std::move(encoded.value()), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard != nullptr) {
      name = std::to_string(next_numeric_name_++);
    }
    // Group names must be unique within a component. FixedText parts have empty names, which no
    // group name equals.
    for (const Part& p : parts_) {
      if (p.name == name) return make_error("duplicate group name '" + name + "' in pattern");
    }
    // The prefix and the suffix are canonicalized separately, through the same callback as literal
    // text.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix.ok()) return encoded_prefix.error();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix.ok()) return encoded_suffix.error();
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(encoded_prefix.value()), std::move(encoded_suffix.value())});
    return {};
  }

  const Options& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Part lists to regular expressions and pattern strings

struct GeneratedRegexp {
  std::string source;
  // Capture names in the order their groups appear in source; capture i belongs to names[i].
  std::vector<std::string> names;
  // Runs parallel to names. An entry is true for an optional group with neither prefix nor suffix,
  // and exec reports an empty capture of such a group as not taking part.
  std::vector<bool> empty_means_skipped;
};

// Builds an anchored regex in which every non-FixedText part adds exactly one capturing group, so
// capture indices follow names. A part with prefix "/", a segment wildcard and no modifier becomes
// "(?:\/([^\/]+?))".
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options) {
  GeneratedRegexp g;
  std::string& result = g.source;
  result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // Text with a modifier is wrapped in a non-capturing group so the modifier covers all of
        // it.
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    g.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    const std::string mod(modifier_string(part.modifier));
    // None and Optional match at most once, so the capture can wrap the regex directly.
    const bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
    g.empty_means_skipped.push_back(part.prefix.empty() && part.suffix.empty() &&
                                    part.modifier == Modifier::Optional);
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        result += "(" + regexp_value + ")" + mod;
      } else {
        // Repeated groups without prefix or suffix capture all repetitions inside one outer group.
        result += "((?:" + regexp_value + ")" + mod + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + mod;
      continue;
    }
    // With "+" or "*", the one capture spans all repetitions, joined by suffix and prefix. For
    // prefix "/" and a segment wildcard, "/a/b" captures "a/b". A trailing '?' makes the whole
    // construct optional for "*".
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
              "(?:" + regexp_value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return g;
}

// Uses the non-first rule, so a leading digit counts.
bool starts_with_name_code_point(std::string_view value) {
  if (value.empty()) return false;
  return is_valid_name_code_point(to_code_points(value).front(), false);
}

// Rebuilds pattern text from parts and adds braces only where the plain form would re-parse into
// different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Generated names start with a digit and are not written out. Non-FixedText parts always have
    // a name, so name[0] exists.
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":foo" directly followed by text that could continue a name, or by an unnamed group,
    // would merge with it on re-parsing. So braces are added: a name "foo" before the text "bar"
    // prints "{:foo}bar".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = starts_with_name_code_point(next->value);
      } else {
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
      }
    }
    // If the previous literal text ends with the prefix character, an unbraced group would take
    // that character as its prefix on re-parsing, so braces keep it literal.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::FixedText && !options.prefix.empty() &&
        previous->value.ends_with(options.prefix)) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare '*' is written only where it cannot be read as a modifier of the previous part;
      // otherwise the wildcard is written as "(.*)".
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    // A suffix starting with a name code point after a named segment wildcard gets a backslash, as
    // in "{:foo\bar}", which keeps "bar" out of the name.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        starts_with_name_code_point(part.suffix)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Canonicalization of component text

Url dummy_url() {
  auto url = Url::parse("https://dummy.invalid/");
  return url.ok() ? std::move(url.value()) : Url{};
}

// Reuses the URL parser's scheme handling by making the value the scheme of a dummy URL. So "HTTP"
// yields "http", and text that is not a valid scheme fails.
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!url.ok()) return make_error("invalid protocol '" + std::string(value) + "'");
  return url->scheme();
}

// Applies userinfo percent-encoding; the result is never an error.
Result<std::string> canonicalize_username(std::string_view value) {
  return percent_encode(value, EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
  return percent_encode(value, EncodeSet::Userinfo);
}

// The hostname state of the URL parser with a special URL and a state override.
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string input = strip_tab_and_newline(value);
  std::string buffer;
  bool inside_brackets = false;
  for (char c : input) {
    // A ':' outside brackets would start a port, which a hostname cannot hold, so it fails. '/',
    // '?', '#' and '\' end the host text, and the rest goes to the host parser, so "Example.COM/x"
    // gives "example.com".
    if (c == ':' && !inside_brackets)
      return make_error("invalid hostname '" + std::string(value) + "'");
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer += c;
  }
  if (buffer.empty()) return make_error("invalid hostname '" + std::string(value) + "'");
  auto host = parse_host(buffer, false);
  if (!host.ok()) return make_error("invalid hostname '" + std::string(value) + "'");
  return std::move(host.value());
}

// Only checks characters and lowercases them. The address is neither compressed nor validated, so
// "[::ABCD]" becomes "[::abcd]".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return make_error("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return result;
}

// The port state of the URL parser with a state override; `protocol` supplies the default port.
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string input = strip_tab_and_newline(value);
  std::uint32_t port = 0;
  std::size_t digits = 0;
  // Only leading digits are read; reading stops at the first other character, so "8080abc" gives
  // "8080". The range check runs after each digit, so long inputs fail before the value could
  // overflow.
  for (char c : input) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    ++digits;
    if (port > 65535) return make_error("port out of range '" + std::string(value) + "'");
  }
  if (digits == 0) return make_error("invalid port '" + std::string(value) + "'");
  // A port equal to the protocol's default canonicalizes to empty, so "443" with "https" gives "".
  if (protocol) {
    auto default_port = default_port_for_scheme(*protocol);
    if (default_port && *default_port == port) return std::string();
  }
  return std::to_string(port);
}

// No protocol is known here, so default ports are kept; create removes them separately.
Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A relative value gets the prefix "/-" before it is set as the path of the dummy URL, so it is
  // read as a path segment. result.substr(2) removes the two characters again.
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url url = dummy_url();
  url_set_path(url, modified);
  std::string result = url.pathname();
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// The opaque path state of the URL parser with a state override.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  std::string input = strip_tab_and_newline(value);
  // Text from the first '?' or '#' on is dropped. When text was dropped, a trailing space in what
  // remains becomes "%20", so "a b ?x" gives "a b%20".
  const std::size_t end = input.find_first_of("?#");
  const bool terminated = end != std::string::npos;
  if (terminated) input.resize(end);
  std::string result = percent_encode(input, EncodeSet::C0Control);
  if (terminated && !result.empty() && result.back() == ' ') {
    result.pop_back();
    result += "%20";
  }
  return result;
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  // Applies special-query encoding after tabs and newlines are removed; never an error.
  return percent_encode(strip_tab_and_newline(value), EncodeSet::SpecialQuery);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  // Applies fragment encoding after tabs and newlines are removed; never an error.
  return percent_encode(strip_tab_and_newline(value), EncodeSet::Fragment);
}

// ---------------------------------------------------------------------------------------------
// Components

Result<UrlPattern::Component> compile_component(std::string_view input, EncodingCallback encode,
                                                const Options& options, bool force_regex = false) {
  // A parts matcher from UrlPatternMatcher::compile is used when one is returned and force_regex
  // is false. Otherwise the generated regex is compiled, and only in that case can an invalid
  // regex fail the component. The pattern string, group names and skip flags are stored either
  // way.
  auto parts = PatternParser(options, encode).run(input);
  if (!parts.ok()) return parts.error();
  const auto& list = parts.value();
  GeneratedRegexp generated = generate_regexp(list, options);
  UrlPattern::Component component;
  const std::optional<char> delimiter =
      options.delimiter.empty() ? std::nullopt : std::optional<char>(options.delimiter[0]);
  if (auto matcher = UrlPatternMatcher::compile(list, delimiter, options.ignore_case);
      matcher && !force_regex) {
    component.shape = UrlPattern::Component::Shape::Parts;
    component.parts = std::move(*matcher);
  } else {
    auto regex = UrlPatternRegex::compile(generated.source, options.ignore_case);
    if (!regex.ok())
      return make_error("invalid regular expression in pattern: " + regex.error_text());
    component.regex = std::move(regex.value());
  }
  component.pattern = generate_pattern_string(list, options);
  component.group_names = std::move(generated.names);
  component.empty_means_skipped = std::move(generated.empty_means_skipped);
  for (const Part& part : list) {
    // has_regexp_groups is set by any custom regex part, whichever matcher is used.
    if (part.type == PartType::Regexp) component.has_regexp_groups = true;
  }
  component.ignore_case = options.ignore_case;
  if (force_regex) return component;
  // Unless force_regex is set, an empty pattern or a single plain text part is compared as a
  // string. A lone unmodified "*" matches without running either matcher.
  if (list.empty() || (list.size() == 1 && list[0].type == PartType::FixedText &&
                       list[0].modifier == Modifier::None)) {
    component.shape = UrlPattern::Component::Shape::Exact;
    if (!list.empty()) component.exact = list[0].value;
  } else if (list.size() == 1 && list[0].type == PartType::FullWildcard &&
             list[0].modifier == Modifier::None && list[0].prefix.empty() &&
             list[0].suffix.empty()) {
    component.shape = UrlPattern::Component::Shape::Anything;
  }
  return component;
}

// True when the protocol pattern can match any special scheme name; "http{s}?", for example,
// matches "http" and "https".
bool protocol_component_matches_special_scheme(const UrlPattern::Component& protocol) {
  for (std::string_view scheme : kSpecialSchemes) {
    if (protocol.matches(std::string(scheme))) return true;
  }
  return false;
}

// A leading '[', or a '[' right after '{' or '\', marks an IPv6 hostname pattern, which is
// canonicalized by canonicalize_ipv6_hostname.
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// ---------------------------------------------------------------------------------------------
// Constructor string parser

enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}

  Result<UrlPatternInit> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens.ok()) return tokens.error();
    tokens_ = std::move(tokens.value());
    while (token_index_ < tokens_.size()) {
      // Advances by one token unless change_state or rewind has already placed token_index_ and
      // set token_increment_ to 0.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // Reaching the end still in Init means no protocol ':' was found, so the whole string is
        // relative. Parsing restarts from the first token as hash, search or pathname; "/foo?x",
        // for example, restarts as pathname.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Inside "{...}", tokens are skipped, so a ':' or '/' in a group never switches components.
      // The closing '}' reaches the switch below as an ordinary token.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // The first literal ':' ends a protocol. Rewinding reparses from the start in Protocol
          // state, which stops at that same ':'.
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            // After the ':', a following "//" (skip 3 tokens) leads to Authority, and so does a
            // protocol pattern that can match a special scheme, so "https:example.com" still gets
            // a hostname. Otherwise the rest is a pathname, as in "data:foo".
            if (auto r = compute_protocol_matches_special_scheme(); !r.ok()) return r.error();
            State next_state = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::Authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::Authority:
          // An '@' means userinfo comes first, so the authority is reparsed from its start as a
          // username. If a path, search or hash start comes first, there is no userinfo and it is
          // reparsed as a hostname. Authority text itself is never stored.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Bracket depth keeps the ':' in "[::1]" from starting a port.
          if (is_ipv6_open()) {
            ++ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            --ipv6_bracket_depth_;
          } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // Returns null for Init, Authority and Done, whose text change_state never stores.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(State new_state, std::size_t skip) {
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
      *field(state_) = make_component_string();
    }
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                   state_ == State::Username || state_ == State::Password;
      const bool up_to_port = before_hostname || state_ == State::Hostname || state_ == State::Port;
      if (before_hostname &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (up_to_port && (new_state == State::Search || new_state == State::Hash) &&
          !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if ((up_to_port || state_ == State::Pathname) && new_state == State::Hash &&
          !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    // Skips the separator tokens; the new component starts right after them.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Indexes past the end yield the End token.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  // Separators count only as Char, EscapedChar or InvalidChar tokens, so text inside regexp or
  // name tokens never splits components.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") &&
           is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // A '?' is tokenized as a modifier, so it starts a search unless it follows a token it could
  // modify. In "/:id?" it makes the name optional; in "/foo?bar" it starts the search.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // Copies the original code points from the component's first token up to the current one,
  // escapes included, rather than joining token values.
  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    return to_utf8(std::u32string_view(input_).substr(start, token.index - start));
  }

  // Compiles the protocol text seen so far to decide whether an authority is implied; an invalid
  // protocol pattern fails the whole parse here.
  Result<void> compute_protocol_matches_special_scheme() {
    auto component =
        compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!component.ok()) return component.error();
    if (protocol_component_matches_special_scheme(component.value()))
      protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  // Nesting depth of "{...}" groups; while it is positive, tokens are skipped.
  std::size_t group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

// ---------------------------------------------------------------------------------------------
// URLPatternInit processing

enum class InitType { Pattern, Url };

// For patterns, base URL values are escaped so characters like ':' or '*' in them stay literal;
// URL inputs use them unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

// For patterns, "\/" and "{/" also start an absolute path.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::optional<std::string> scalar(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return to_scalar_values(*s);
}

// Fields not given start as preset: nullopt for patterns, which create later turns into "*", and
// "" for URL inputs. A base URL supplies a field only when no more general field was given;
// pathname, for example, comes from the base only if protocol, hostname and port are absent too.
// Given fields are canonicalized for URL inputs and kept as text for patterns.
Result<UrlPatternInit> process_init(const UrlPatternInit& raw, InitType type,
                                    const std::optional<std::string>& preset) {
  UrlPatternInit init{scalar(raw.protocol), scalar(raw.username), scalar(raw.password),
                      scalar(raw.hostname), scalar(raw.port),     scalar(raw.pathname),
                      scalar(raw.search),   scalar(raw.hash),     scalar(raw.base_url)};
  UrlPatternInit result{preset, preset, preset, preset,      preset,
                        preset, preset, preset, std::nullopt};
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed.ok()) return make_error("invalid base URL '" + *init.base_url + "'");
    base_url = std::move(parsed.value());
    const Url& base = *base_url;
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    // Username and password are inherited only for URL inputs, never for patterns.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base.serialized_host().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      // The port is empty when the base has no port number.
      result.port = base.port_number() ? std::to_string(*base.port_number()) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
  }
  const bool pattern = type == InitType::Pattern;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    // A trailing ':' is dropped, so "https:" becomes "https".
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (pattern) {
      result.protocol = std::move(stripped);
    } else {
      auto r = canonicalize_protocol(stripped);
      if (!r.ok()) return r.error();
      result.protocol = std::move(r.value());
    }
  }
  if (init.username) {
    if (pattern) {
      result.username = *init.username;
    } else {
      // canonicalize_username cannot fail, so value() is taken without a check; the same holds for
      // password, search and hash.
      result.username = canonicalize_username(*init.username).value();
    }
  }
  if (init.password) {
    if (pattern) {
      result.password = *init.password;
    } else {
      result.password = canonicalize_password(*init.password).value();
    }
  }
  if (init.hostname) {
    if (pattern) {
      result.hostname = *init.hostname;
    } else {
      auto r = canonicalize_hostname(*init.hostname);
      if (!r.ok()) return r.error();
      result.hostname = std::move(r.value());
    }
  }
  // The protocol, after base and explicit values are applied, chooses the default port to drop and
  // the pathname canonicalizer.
  const std::string protocol_string = result.protocol.value_or("");
  if (init.port) {
    if (pattern) {
      result.port = *init.port;
    } else {
      auto r = canonicalize_port_for(*init.port, protocol_string);
      if (!r.ok()) return r.error();
      result.port = std::move(r.value());
    }
  }
  if (init.pathname) {
    result.pathname = *init.pathname;
    // A relative pathname is joined to the base path up to its last '/', so base "/a/b" and "c"
    // give "/a/c".
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(*result.pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos)
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
    if (!pattern) {
      // Special or empty protocols use path canonicalization; any other protocol uses the opaque
      // path rules.
      auto r = (is_special_scheme(protocol_string) || protocol_string.empty())
                   ? canonicalize_pathname(*result.pathname)
                   : canonicalize_opaque_pathname(*result.pathname);
      if (!r.ok()) return r.error();
      result.pathname = std::move(r.value());
    }
  }
  if (init.search) {
    std::string stripped = *init.search;
    // A leading '?' is removed, just as a leading '#' is removed from the hash.
    if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
    if (pattern) {
      result.search = std::move(stripped);
    } else {
      result.search = canonicalize_search(stripped).value();
    }
  }
  if (init.hash) {
    std::string stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
    if (pattern) {
      result.hash = std::move(stripped);
    } else {
      result.hash = canonicalize_hash(stripped).value();
    }
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public interface

const std::optional<std::string>* UrlPatternComponentResult::group(std::string_view name) const {
  // Returns the first group with that name, or nullptr if there is none. The value is nullopt when
  // the group took no part in the match.
  for (const auto& [key, value] : groups) {
    if (key == name) return &value;
  }
  return nullptr;
}

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  return ConstructorStringParser(to_code_points(input)).run();
}

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  // A string pattern without a protocol is relative and needs base_url, which is then processed
  // like an init's base URL.
  auto init = parse_constructor_string(input);
  if (!init.ok()) return init.error();
  if (!base_url && !init->protocol) {
    return make_error("a relative URL pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return create(init.value(), options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  // An init carries its own base URL, so a separate one is refused.
  if (base_url) return make_error("a base URL cannot be given together with an init");
  return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed_result = process_init(init, InitType::Pattern, std::nullopt);
  if (!processed_result.ok()) return processed_result.error();
  UrlPatternInit& p = processed_result.value();
  for (auto* member : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                       &p.search, &p.hash}) {
    // Every component left unset becomes "*", which matches anything.
    if (!*member) *member = "*";
  }
  // A port equal to a literal special scheme's default is emptied, so the pattern matches URLs
  // whose default port is omitted; "https" with "443" gives "".
  if (is_special_scheme(*p.protocol)) {
    auto default_port = default_port_for_scheme(*p.protocol);
    if (default_port && *p.port == std::to_string(*default_port)) p.port = "";
  }

  UrlPattern pattern;
  auto compile = [](const std::string& input, EncodingCallback encode, const Options& opts,
                    Component& out) -> Result<void> {
    auto c = compile_component(input, encode, opts);
    if (!c.ok()) return c.error();
    out = std::move(c.value());
    return {};
  };
  if (auto r = compile(*p.protocol, canonicalize_protocol, kDefaultOptions, pattern.protocol_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.username, canonicalize_username, kDefaultOptions, pattern.username_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.password, canonicalize_password, kDefaultOptions, pattern.password_);
      !r.ok()) {
    return r.error();
  }
  // IPv6-looking hostname patterns canonicalize their literal text with canonicalize_ipv6_hostname
  // instead of the host parser.
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
  if (auto r = compile(*p.hostname, hostname_callback, kHostnameOptions, pattern.hostname_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.port, canonicalize_port, kDefaultOptions, pattern.port_); !r.ok())
    return r.error();

  // ignore_case reaches only pathname, search and hash; the earlier components always compile
  // case-sensitively.
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  // Options with '/' as delimiter and prefix apply only when the protocol pattern can match a
  // special scheme. Otherwise the pathname is compiled as opaque text with no delimiter.
  if (protocol_component_matches_special_scheme(pattern.protocol_)) {
    Options path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    if (auto r = compile(*p.pathname, canonicalize_pathname, path_options, pattern.pathname_);
        !r.ok()) {
      return r.error();
    }
  } else if (auto r = compile(*p.pathname, canonicalize_opaque_pathname, compile_options,
                              pattern.pathname_);
             !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.search, canonicalize_search, compile_options, pattern.search_); !r.ok())
    return r.error();
  if (auto r = compile(*p.hash, canonicalize_hash, compile_options, pattern.hash_); !r.ok())
    return r.error();
  return pattern;
}

bool UrlPattern::has_regexp_groups() const {
  for (const Component* c :
       {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_}) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Exact compares strings, ASCII case-insensitively when ignore_case is set; Parts and Regex hand
// the input to their matcher.
bool UrlPattern::Component::matches(const std::string& input) const {
  switch (shape) {
    case Shape::Exact:
      return ignore_case ? equals_ascii_case_insensitive(input, exact) : input == exact;
    case Shape::Anything:
      // "." stops at line terminators; canonical components never hold CR or LF.
      return input.find_first_of("\r\n") == std::string::npos;
    case Shape::Parts:
      return parts.matches(input);
    case Shape::Regex:
      break;
  }
  return regex.matches(input);
}

std::optional<UrlPatternComponentResult> UrlPattern::Component::exec(
    const std::string& input) const {
  UrlPatternComponentResult result;
  // Fills the groups from the span of each capture; nullopt for one that took no part.
  const auto fill = [&](auto&& span_of) {
    result.groups.reserve(group_names.size());
    for (std::size_t i = 0; i < group_names.size(); ++i) {
      std::optional<std::string> value;
      // An optional group without prefix or suffix that captured the empty string counts as not
      // taking part. So search pattern "a:x?b" matched against "ab" reports x as nullopt.
      if (auto span = span_of(i); span && !(empty_means_skipped[i] && span->second == 0)) {
        value = input.substr(span->first, span->second);
      }
      result.groups.emplace_back(group_names[i], std::move(value));
    }
  };
  switch (shape) {
    case Shape::Exact:
    case Shape::Anything:
      if (!matches(input)) return std::nullopt;
      // Exact shapes have no groups. Anything comes from a single "*" part, so its one group gets
      // the whole input.
      if (shape == Shape::Anything) result.groups.emplace_back(group_names.at(0), input);
      break;
    case Shape::Parts: {
      auto captures = parts.exec(input);
      if (!captures) return std::nullopt;
      fill([&](std::size_t i) { return i < captures->size() ? (*captures)[i] : std::nullopt; });
      break;
    }
    case Shape::Regex: {
      auto captures = regex.exec(input);
      if (!captures) return std::nullopt;
      fill([&](std::size_t i) { return i < captures->size() ? (*captures)[i] : std::nullopt; });
      break;
    }
  }
  result.input = input;
  return result;
}

// Checks components in order and stops at the first mismatch, without collecting groups.
bool UrlPattern::matches(const Components& in) const {
  return protocol_.matches(in.protocol) && username_.matches(in.username) &&
         password_.matches(in.password) && hostname_.matches(in.hostname) &&
         port_.matches(in.port) && pathname_.matches(in.pathname) && search_.matches(in.search) &&
         hash_.matches(in.hash);
}

std::optional<UrlPatternResult> UrlPattern::match(const Components& in,
                                                  std::vector<UrlPatternInput> inputs) const {
  UrlPatternResult result;
  const std::pair<const Component*, const std::string*> parts[] = {
      {&protocol_, &in.protocol}, {&username_, &in.username}, {&password_, &in.password},
      {&hostname_, &in.hostname}, {&port_, &in.port},         {&pathname_, &in.pathname},
      {&search_, &in.search},     {&hash_, &in.hash}};
  UrlPatternComponentResult* outs[] = {&result.protocol, &result.username, &result.password,
                                       &result.hostname, &result.port,     &result.pathname,
                                       &result.search,   &result.hash};
  // All eight components must match; the first failure returns nullopt.
  for (std::size_t i = 0; i < 8; ++i) {
    auto r = parts[i].first->exec(*parts[i].second);
    if (!r) return std::nullopt;
    *outs[i] = std::move(*r);
  }
  result.inputs = std::move(inputs);
  return result;
}

// Components of a URL record, as the matcher sees them.
UrlPattern::Components UrlPattern::components_of(const Url& url) {
  // An absent host, query or fragment and a missing port number become empty strings.
  return Components{url.scheme(),
                    url.username(),
                    url.password(),
                    url.serialized_host().value_or(""),
                    url.port_number() ? std::to_string(*url.port_number()) : std::string(),
                    url.pathname(),
                    url.query().value_or(""),
                    url.fragment().value_or("")};
}

bool UrlPattern::test(const Url& url) const {
  const Components c = components_of(url);
  return matches(c);
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  const Components c = components_of(url);
  // The serialized URL is recorded as the only input.
  return match(c, {url_to_string(url)});
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{std::string(input)};
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    // An unparsable base or input gives a successful call with no match, not an error.
    if (!parsed.ok()) return std::optional<UrlPatternResult>();
    base = std::move(parsed.value());
    // The base URL is recorded as a second input.
    inputs.emplace_back(std::string(*base_url));
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url.ok()) return std::optional<UrlPatternResult>();
  const Components c = components_of(url.value());
  return match(c, std::move(inputs));
}

Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    if (!parsed.ok()) return false;
    base = std::move(parsed.value());
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url.ok()) return false;
  return test(url.value());
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInit& input, std::optional<std::string_view> base_url) const {
  if (base_url) return make_error("a base URL cannot be given together with an init");
  // Preset "" gives every field a value, so the dereferences below are valid; a canonicalization
  // failure means no match.
  auto applied = process_init(input, InitType::Url, std::string());
  if (!applied.ok()) return std::optional<UrlPatternResult>();
  const UrlPatternInit& a = applied.value();
  Components c{*a.protocol, *a.username, *a.password, *a.hostname,
               *a.port,     *a.pathname, *a.search,   *a.hash};
  return match(c, {input});
}

Result<bool> UrlPattern::test(const UrlPatternInit& input,
                              std::optional<std::string_view> base_url) const {
  if (base_url) return make_error("a base URL cannot be given together with an init");
  auto applied = process_init(input, InitType::Url, std::string());
  if (!applied.ok()) return false;
  const UrlPatternInit& a = applied.value();
  return matches(Components{*a.protocol, *a.username, *a.password, *a.hostname, *a.port,
                            *a.pathname, *a.search, *a.hash});
}

namespace urlpattern_testing {

Result<UrlPattern::Component> compile_component(std::string_view pattern, ComponentKind kind,
                                                bool ignore_case, bool force_regex) {
  // The default is search canonicalization with default options; the pathname and hostname kinds
  // switch both the options and the callback.
  Options options = kDefaultOptions;
  EncodingCallback encode = canonicalize_search;
  if (kind == ComponentKind::Pathname) {
    options = kPathnameOptions;
    encode = canonicalize_pathname;
  } else if (kind == ComponentKind::Hostname) {
    options = kHostnameOptions;
    encode = canonicalize_hostname;
  }
  options.ignore_case = ignore_case;
  return web::compile_component(pattern, encode, options, force_regex);
}

}  // namespace urlpattern_testing

}  // namespace web
