// ECMAScript regular expressions (unicode-sets mode) checked and rewritten into ICU's dialect.
#include "web/urlpattern/regex_translator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "web/utf8.h"

namespace web {
namespace {

// These characters must be escaped to stand for themselves outside a class. Together with "/",
// they are the only identity escapes that character_escape accepts.
bool is_syntax_char(char32_t c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

// None of these may appear unescaped as a class operand; class_operand rejects them.
bool is_class_set_syntax_char(char32_t c) {
  switch (c) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '-':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// These punctuators may additionally be escaped inside a class, as in "[\&]", though never outside
// one.
bool is_class_set_reserved_punctuator(char32_t c) {
  switch (c) {
    case '&':
    case '-':
    case '!':
    case '#':
    case '%':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

// None of these may appear doubled as plain class operands; class_operand rejects, for example,
// "!!" or "&&" in operand position.
bool is_reserved_double_char(char32_t c) {
  switch (c) {
    case '&':
    case '!':
    case '#':
    case '$':
    case '%':
    case '*':
    case '+':
    case ',':
    case '.':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '^':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex value, including peek's past-the-end value, so callers only need to
// test for a negative result.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Group names are limited to ASCII identifiers, so prescan can store them as narrow strings.
bool is_ident_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_ident_part(char32_t c) { return is_ident_start(c) || is_digit(c); }

// A literal code point as ICU source; the result is a single atom.
void append_literal(std::string& out, char32_t c) {
  // ASCII letters, digits and "_" are never special in ICU and are emitted as they are. Every
  // other code point becomes a hex escape, so '.' is emitted as "\x{2e}" and always stays one
  // atom.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
    out += static_cast<char>(c);
    return;
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // A do-while is used so that code point 0 still produces "\x{0}" and not an empty escape.
  do {
    hex.insert(hex.begin(), digits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += "\\x{" + hex + "}";
}

std::string literal(char32_t c) {
  std::string out;
  append_literal(out, c);
  return out;
}

// The ECMAScript meanings, which differ from ICU's Unicode-wide ones.
constexpr std::string_view kDigit = "[0-9]";
constexpr std::string_view kNotDigit = "[^0-9]";
constexpr std::string_view kWord = "[0-9A-Z_a-z]";
constexpr std::string_view kNotWord = "[^0-9A-Z_a-z]";
constexpr std::string_view kSpace =
    "[\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}\\x{feff}]";
constexpr std::string_view kNotSpace =
    "[^\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}\\x{feff}]";
// "." stops at line terminators; "$" is the end of the input only (ICU's also matches before a
// final line terminator).
constexpr std::string_view kDot = "[^\\x{a}\\x{d}\\x{2028}\\x{2029}]";
constexpr std::string_view kEnd = "\\z";
constexpr std::string_view kWordBoundary =
    "(?:(?<=[0-9A-Z_a-z])(?![0-9A-Z_a-z])|(?<![0-9A-Z_a-z])(?=[0-9A-Z_a-z]))";
constexpr std::string_view kNotWordBoundary =
    "(?:(?<=[0-9A-Z_a-z])(?=[0-9A-Z_a-z])|(?<![0-9A-Z_a-z])(?![0-9A-Z_a-z]))";
constexpr std::string_view kEmptySet = "[^\\x{0}-\\x{10ffff}]";
constexpr std::string_view kAnySet = "[\\x{0}-\\x{10ffff}]";

// This is a recursive-descent rewriter over code points. prescan counts groups and names first;
// then disjunction, alternative and term consume src_ from pos_ and append ICU text to out_. State
// is never reset, so each instance serves a single run.
class Translator {
 public:
  Translator(std::string_view source, bool companions)
      : src_(utf8_to_code_points(source)), companions_(companions) {}

  // The last test catches a stray ")": alternative stops at it and the top-level disjunction still
  // succeeds, leaving pos_ in front of it.
  Result<std::string> run() {
    if (!prescan()) return make_error(error_);
    if (!disjunction()) return make_error(error_);
    if (pos_ < src_.size()) return make_error("unmatched ')' in regular expression");
    return out_;
  }

  // Whether a back-reference may meet a group that took no part in the match: ICU fails there,
  // ECMAScript matches the empty string, so the translation needs a companion group per group.
  bool needs_companions() const { return needs_companions_; }
  // The ICU group of each group, in order.
  const std::vector<int>& icu_groups() const { return icu_groups_; }

 private:
  // Failures bubble up through several callers that may each call fail, so only the first, most
  // specific message is kept.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool eof() const { return pos_ >= src_.size(); }
  char32_t peek(std::size_t ahead = 0) const {
    // Past the end, peek returns a value above every code point that no test in this class
    // accepts, so lookahead never needs its own bounds check.
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : char32_t{0xFFFFFFFF};
  }
  bool starts_with(std::u32string_view s) const {
    return std::u32string_view(src_).substr(pos_, s.size()) == s;
  }

  // Counts the capturing groups and collects the group names, so that back-references (also
  // forward ones) can be checked and named ones resolved.
  bool prescan() {
    // class_depth keeps any "(" inside a class from being counted. A backslash skips the next
    // character, so "\(" and "\[" count for nothing.
    int class_depth = 0;
    for (std::size_t i = 0; i < src_.size(); ++i) {
      char32_t c = src_[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '[') {
        ++class_depth;
        continue;
      }
      if (c == ']' && class_depth > 0) {
        --class_depth;
        continue;
      }
      if (class_depth > 0 || c != '(') continue;
      if (i + 1 < src_.size() && src_[i + 1] == '?') {
        // "(?<" opens a named group unless a lookbehind's "=" or "!" follows, also at the end.
        if (i + 2 < src_.size() && src_[i + 2] == '<' &&
            (i + 3 >= src_.size() || (src_[i + 3] != '=' && src_[i + 3] != '!'))) {
          std::size_t j = i + 3;
          std::string name;
          while (j < src_.size() && src_[j] != '>') {
            char32_t n = src_[j];
            bool ok = name.empty() ? is_ident_start(n) : is_ident_part(n);
            if (!ok) return fail("invalid capture group name");
            name += static_cast<char>(n);
            ++j;
          }
          if (j >= src_.size() || name.empty()) return fail("invalid capture group name");
          // A named group is numbered by its position among all capturing groups; in "(a)(?<x>b)",
          // x is group 2.
          ++group_count_;
          if (!names_.emplace(name, group_count_).second)
            return fail("duplicate capture group name");
        }
        continue;
      }
      // Only a "(" not followed by "?" reaches here, so "(?:" and lookarounds never add to the
      // count.
      ++group_count_;
    }
    return true;
  }

  bool disjunction() {
    if (!alternative()) return false;
    // Alternatives may be empty: "a|" translates to "a|".
    while (peek() == '|') {
      out_ += '|';
      ++pos_;
      if (!alternative()) return false;
    }
    return true;
  }

  bool alternative() {
    // This loop stops at ")" so that group_rest can check for it and consume it.
    while (!eof() && peek() != '|' && peek() != ')') {
      if (!term()) return false;
    }
    return true;
  }

  bool is_quantifier_start() const {
    char32_t c = peek();
    return c == '*' || c == '+' || c == '?' || c == '{';
  }

  bool term() {
    char32_t c = peek();
    // "^" passes through unchanged, and "$" becomes kEnd. Anchors cannot be quantified, so "^*"
    // fails.
    if (c == '^' || c == '$') {
      out_ += c == '^' ? std::string_view("^") : kEnd;
      ++pos_;
      return is_quantifier_start() ? fail("nothing to repeat") : true;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += peek(1) == 'b' ? kWordBoundary : kNotWordBoundary;
      pos_ += 2;
      return is_quantifier_start() ? fail("nothing to repeat") : true;
    }
    if (c == '(') {
      const bool lookahead = starts_with(U"(?=") || starts_with(U"(?!");
      const bool lookbehind = starts_with(U"(?<=") || starts_with(U"(?<!");
      if (lookahead || lookbehind) {
        // ICU takes lookbehind of bounded length only; longer ones fail to compile.
        const std::size_t length = lookahead ? 3 : 4;
        for (std::size_t i = 0; i < length; ++i) out_ += static_cast<char>(peek(i));
        pos_ += length;
        if (!group_rest()) return false;
        // Assertions are not quantifiable in unicode mode.
        return is_quantifier_start() ? fail("nothing to repeat") : true;
      }
      bool capturing = true;
      if (starts_with(U"(?:")) {
        pos_ += 3;
        capturing = false;
      } else if (starts_with(U"(?<")) {
        pos_ += 3;
        while (!eof() && peek() != '>') ++pos_;  // the name was checked by the prescan
        // This steps over the ">". The name is dropped because the output refers to groups by
        // number only.
        ++pos_;
      } else if (starts_with(U"(?")) {
        return fail("invalid group");
      } else {
        ++pos_;
      }
      if (!capturing) {
        out_ += "(?:";
        if (!group_rest()) return false;
        return quantifier();
      }
      // opened_ numbers groups in opening order, the same order prescan used. open_ holds the
      // groups still open, for use by back_reference.
      const int number = ++opened_;
      open_.push_back(number);
      // The ICU number is taken at the opening, before inner groups, so nesting numbers the same
      // way as in ECMAScript. Each companion is numbered after the group's contents: with
      // companions, "(a)(b)" gives group 1 ICU 1, companion 2, group 2 ICU 3, companion 4.
      icu_groups_.push_back(++icu_count_);
      out_ += companions_ ? "(?:(" : "(";
      if (!group_rest()) return false;
      if (companions_) {
        out_ += "())";
        companions_of_.emplace(number, ++icu_count_);
      }
      open_.pop_back();
      return quantifier();
    }
    if (c == '[') {
      ++pos_;
      auto set = class_body();
      if (!set) return false;
      out_ += *set;
      return quantifier();
    }
    if (c == '.') {
      out_ += kDot;
      ++pos_;
      return quantifier();
    }
    if (c == '*' || c == '+' || c == '?' || c == '{') return fail("nothing to repeat");
    if (c == '}' || c == ']') return fail("lone quantifier bracket");
    if (c == '\\') {
      ++pos_;
      if (!atom_escape()) return false;
      return quantifier();
    }
    append_literal(out_, c);
    ++pos_;
    return quantifier();
  }

  // After the opening of a group: its disjunction and the closing parenthesis.
  bool group_rest() {
    if (!disjunction()) return false;
    if (peek() != ')') return fail("unterminated group");
    ++pos_;
    out_ += ')';
    return true;
  }

  // The value saturates at 0xFFFFFFFF instead of overflowing, so huge numbers still compare
  // correctly against group_count_ and against other quantifier bounds.
  std::optional<std::uint64_t> decimal() {
    if (!is_digit(peek())) return std::nullopt;
    std::uint64_t v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (peek() - '0');
      if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
      ++pos_;
    }
    return v;
  }

  bool quantifier() {
    char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      out_ += static_cast<char>(c);
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      auto lo = decimal();
      if (!lo) return fail("incomplete quantifier");
      // "{n}" sets hi equal to lo, "{n,}" leaves hi empty with open set, and "{n,m}" sets both.
      // For example, "{3,3}" is emitted as "{3}" and "{2,}" as "{2,}".
      std::optional<std::uint64_t> hi = lo;
      bool open = false;
      if (peek() == ',') {
        ++pos_;
        hi = decimal();
        open = !hi;
      }
      if (peek() != '}') return fail("incomplete quantifier");
      ++pos_;
      // A reversed range such as "{5,2}" is rejected before anything is emitted.
      if (hi && *hi < *lo) return fail("numbers out of order in quantifier");
      out_ += '{' + std::to_string(*lo);
      if (open) {
        out_ += ',';
      } else if (hi != lo) {
        out_ += ',' + std::to_string(*hi);
      }
      out_ += '}';
    } else {
      return true;
    }
    if (peek() == '?') {
      out_ += '?';
      ++pos_;
    }
    // A second quantifier after the optional lazy "?" fails, e.g. "a**" or "a{2}{3}".
    return is_quantifier_start() ? fail("nothing to repeat") : true;
  }

  // A back-reference to group `n` (1-based, in range). In ECMAScript one to a group that has not
  // closed yet (its own or a later one) always matches the empty string, and one to a group that
  // took no part matches it too; ICU fails on both. A group that has closed is tested through its
  // companion, an empty group right after it that is set exactly when the group is.
  void back_reference(int n) {
    // n > opened_ catches forward references, and the open_ scan catches references inside their
    // own group, as in "(a\1)"; both become an empty match.
    bool open = n > opened_;
    for (int g : open_) open = open || g == n;
    if (open) {
      out_ += "(?:)";
      return;
    }
    // This flag tells translate_ecmascript_regex to translate again with companions.
    needs_companions_ = true;
    if (!companions_) {
      // This is first-pass output only; translate_ecmascript_regex discards it once
      // needs_companions_ is set.
      out_ += "(?:\\" + std::to_string(n) + ")";
      return;
    }
    const std::string group = std::to_string(icu_groups_[n - 1]);
    const std::string companion = std::to_string(companions_of_.at(n));
    // With ICU group 1 and companion 2 this emits "(?:\2\1|(?!\2))". If group 1 took part, its
    // empty companion matches, so \1 must match the group's text. Otherwise \2 fails, so the
    // negative lookahead succeeds and the reference matches the empty string.
    out_ += "(?:\\" + companion + "\\" + group + "|(?!\\" + companion + "))";
  }

  // "\p{...}" or "\P{...}"; `pos_` is at the "p". ICU checks the name.
  std::optional<std::string> property_escape() {
    // `kind` is 'p' or 'P' and is copied into the output, so negation is left to ICU.
    const char32_t kind = peek();
    ++pos_;
    if (peek() != '{') {
      fail("invalid property name");
      return std::nullopt;
    }
    ++pos_;
    std::string name;
    while (!eof() && peek() != '}') {
      const char32_t n = peek();
      // Only identifier characters and "=" are allowed, which covers forms such as "Script=Greek";
      // the narrowing to char is lossless for them.
      if (!is_ident_part(n) && n != '=') {
        fail("invalid property name");
        return std::nullopt;
      }
      name += static_cast<char>(n);
      ++pos_;
    }
    if (eof() || name.empty()) {
      fail("invalid property name");
      return std::nullopt;
    }
    ++pos_;
    return std::string("\\") + static_cast<char>(kind) + "{" + name + "}";
  }

  // An escape outside a class; `pos_` is just after the backslash.
  bool atom_escape() {
    if (eof()) return fail("\\ at end of pattern");
    char32_t c = peek();
    // In unicode mode a digit 1 to 9 always starts a back-reference, and all following digits are
    // consumed. So "\12" with only three groups fails rather than being read some other way.
    if (c >= '1' && c <= '9') {
      auto n = decimal();
      // `n` holds a value here because peek is a digit, so decimal cannot return nullopt.
      if (*n > static_cast<std::uint64_t>(group_count_)) return fail("invalid back-reference");
      back_reference(static_cast<int>(*n));
      return true;
    }
    switch (c) {
      case 'd':
        ++pos_;
        out_ += kDigit;
        return true;
      case 'D':
        ++pos_;
        out_ += kNotDigit;
        return true;
      case 'w':
        ++pos_;
        out_ += kWord;
        return true;
      case 'W':
        ++pos_;
        out_ += kNotWord;
        return true;
      case 's':
        ++pos_;
        out_ += kSpace;
        return true;
      case 'S':
        ++pos_;
        out_ += kNotSpace;
        return true;
      default:
        break;
    }
    if (c == 'p' || c == 'P') {
      auto property = property_escape();
      if (!property) return false;
      out_ += *property;
      return true;
    }
    if (c == 'k') {
      ++pos_;
      if (peek() != '<') return fail("invalid named reference");
      ++pos_;
      std::string name;
      while (!eof() && peek() != '>') name += static_cast<char>(src_[pos_++]);
      if (eof()) return fail("invalid named reference");
      ++pos_;
      auto it = names_.find(name);
      // Every name reaching this point must be one that prescan recorded; any other name fails.
      if (it == names_.end()) return fail("invalid named reference");
      back_reference(it->second);
      return true;
    }
    // The remaining escapes each denote a single code point and are emitted as literals.
    auto cp = character_escape(false);
    if (!cp) return false;
    append_literal(out_, *cp);
    return true;
  }

  // CharacterEscape of unicode mode; `pos_` is at the character after the backslash.
  std::optional<char32_t> character_escape(bool in_class) {
    char32_t c = peek();
    ++pos_;
    switch (c) {
      case 'f':
        return 0x0C;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 't':
        return 0x09;
      case 'v':
        return 0x0B;
      case 'c': {
        char32_t l = peek();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          ++pos_;
          // "\cJ" gives 'J' % 32 = 10. Lowercase gives the same result, since 'j' % 32 is also 10.
          return l % 32;
        }
        fail("invalid control escape");
        return std::nullopt;
      }
      case '0':
        // "\0" means NUL only when no digit follows, so "\01" is rejected.
        if (is_digit(peek())) {
          fail("invalid decimal escape");
          return std::nullopt;
        }
        return 0;
      case 'x': {
        // Exactly two hex digits are required, so "\x4" fails and "\x41" gives 0x41.
        int a = hex_value(peek()), b = hex_value(peek(1));
        if (a < 0 || b < 0) {
          fail("invalid hexadecimal escape");
          return std::nullopt;
        }
        pos_ += 2;
        return static_cast<char32_t>(a * 16 + b);
      }
      case 'u':
        return unicode_escape();
      default:
        break;
    }
    // Identity escapes are limited to syntax characters and "/", so "\a" fails. Inside a class,
    // the reserved punctuators are accepted as well.
    if (is_syntax_char(c) || c == '/') return c;
    if (in_class && is_class_set_reserved_punctuator(c)) return c;
    fail("invalid escape");
    return std::nullopt;
  }

  // pos_ advances only after all four digits are read, so on failure nothing is consumed.
  std::optional<char32_t> hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(peek(i));
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    pos_ += 4;
    return v;
  }

  std::optional<char32_t> unicode_escape() {
    if (peek() == '{') {
      ++pos_;
      char32_t v = 0;
      int digits = 0;
      while (hex_value(peek()) >= 0) {
        v = v * 16 + static_cast<char32_t>(hex_value(peek()));
        if (v > 0x10FFFF) break;
        ++digits;
        ++pos_;
      }
      if (digits == 0 || v > 0x10FFFF || peek() != '}') {
        fail("invalid unicode escape");
        return std::nullopt;
      }
      ++pos_;
      return v;
    }
    auto lead = hex4();
    if (!lead) {
      fail("invalid unicode escape");
      return std::nullopt;
    }
    if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      std::size_t save = pos_;
      pos_ += 2;
      auto trail = hex4();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      }
      // If the second escape is not a low surrogate, pos_ rewinds so it is parsed as its own
      // escape, and the lone high surrogate is returned.
      pos_ = save;
    }
    return *lead;
  }

  // A class after its "[": optional "^", the contents and the closing "]", as one bracketed ICU
  // set. Every operand is a bracketed set too, so ICU's union, "--" and "&&" apply to them as
  // written; ICU closes sets over case itself under ignore-case.
  std::optional<std::string> class_body() {
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    // "[]" matches nothing and "[^]" matches any code point.
    if (peek() == ']') {
      ++pos_;
      return std::string(negated ? kAnySet : kEmptySet);
    }
    std::string set;
    std::optional<char32_t> single;
    auto first = class_operand(&single);
    if (!first) return std::nullopt;
    // A class is either a pure union or a chain of a single operator. Mixing "--" with "&&", or
    // following an operation with a plain operand, fails at the "]" check below.
    if (starts_with(U"--") || starts_with(U"&&")) {
      const bool subtract = peek() == '-';
      set = *first;
      while (starts_with(subtract ? U"--" : U"&&")) {
        pos_ += 2;
        auto next = class_operand(nullptr);
        if (!next) return std::nullopt;
        // Nesting is left-associative: "[a--b--c]" becomes "[[[a]--[b]]--[c]]".
        set = "[" + set + (subtract ? "--" : "&&") + *next + "]";
      }
      if (peek() != ']') {
        fail("invalid set operation in character class");
        return std::nullopt;
      }
    } else {
      // A union of operands and ranges.
      auto operand = first;
      set = "[";
      while (true) {
        // A range starts only when the previous operand was a single character and the "-" is not
        // doubled. "[a-z]" is emitted as "[[a-z]]".
        if (single && peek() == '-' && peek(1) != '-') {
          ++pos_;
          std::optional<char32_t> hi;
          if (!class_operand(&hi)) return std::nullopt;
          // hi stays empty when the range end is a class escape or a nested class, so "[a-\d]"
          // fails, and so does "[z-a]".
          if (!hi || *hi < *single) {
            fail("invalid range in character class");
            return std::nullopt;
          }
          set += "[" + literal(*single) + "-" + literal(*hi) + "]";
        } else {
          set += *operand;
        }
        if (peek() == ']') break;
        if (eof()) {
          fail("unterminated character class");
          return std::nullopt;
        }
        if (starts_with(U"--") || starts_with(U"&&")) {
          fail("invalid set operation in character class");
          return std::nullopt;
        }
        // Clearing `single` keeps a non-character operand from leaving a stale range start behind.
        single.reset();
        operand = class_operand(&single);
        if (!operand) return std::nullopt;
      }
      set += "]";
    }
    ++pos_;  // "]"
    // Negation wraps the complete set, including any operation chain.
    return negated ? "[^" + set + "]" : set;
  }

  // A nested class, a class escape or a single character, as a bracketed ICU set. `single`
  // receives the character when the operand is one (it may then start a range).
  std::optional<std::string> class_operand(std::optional<char32_t>* single) {
    if (eof()) {
      fail("unterminated character class");
      return std::nullopt;
    }
    char32_t c = peek();
    if (c == '[') {
      ++pos_;
      return class_body();
    }
    if (c == '\\') {
      ++pos_;
      if (eof()) {
        fail("\\ at end of pattern");
        return std::nullopt;
      }
      char32_t e = peek();
      switch (e) {
        case 'd':
          ++pos_;
          return std::string(kDigit);
        case 'D':
          ++pos_;
          return std::string(kNotDigit);
        case 'w':
          ++pos_;
          return std::string(kWord);
        case 'W':
          ++pos_;
          return std::string(kNotWord);
        case 's':
          ++pos_;
          return std::string(kSpace);
        case 'S':
          ++pos_;
          return std::string(kNotSpace);
        case 'p':
        case 'P': {
          auto property = property_escape();
          if (!property) return std::nullopt;
          return "[" + *property + "]";
        }
        case 'q':
          fail("class string disjunctions are not supported");
          return std::nullopt;
        // Inside a class, "\b" means backspace, not a word boundary.
        case 'b':
          ++pos_;
          return single_char(0x08, single);
        default:
          break;
      }
      auto cp = character_escape(true);
      if (!cp) return std::nullopt;
      return single_char(*cp, single);
    }
    if (is_class_set_syntax_char(c)) {
      fail("invalid character in character class");
      return std::nullopt;
    }
    // This rejects, for example, "[a!!b]".
    if (is_reserved_double_char(c) && peek(1) == c) {
      fail("invalid set operation in character class");
      return std::nullopt;
    }
    ++pos_;
    return single_char(c, single);
  }

  std::string single_char(char32_t c, std::optional<char32_t>* single) {
    // A null `single` comes from set operations, where ranges cannot start.
    if (single) *single = c;
    return "[" + literal(c) + "]";
  }

  std::u32string src_;
  bool companions_;
  bool needs_companions_ = false;
  std::size_t pos_ = 0;
  std::string out_;
  std::string error_;
  int group_count_ = 0;
  int opened_ = 0;         // capturing groups opened so far
  std::vector<int> open_;  // the capturing groups around the current position
  int icu_count_ = 0;      // groups of the translation, companions included
  std::vector<int> icu_groups_;
  // Maps each ECMAScript group number to the ICU number of its companion group.
  std::map<int, int> companions_of_;
  // Maps each group name to its ECMAScript group number, as found by prescan.
  std::map<std::string, int> names_;
};

}  // namespace

// Translation takes one or two passes. The first pass runs without companions; only when a
// back-reference to an already closed group appears is the source translated again with
// companions. The second pass's output and group numbering then replace the first pass's entirely.
Result<TranslatedRegex> translate_ecmascript_regex(std::string_view source) {
  Translator plain(source, false);
  auto out = plain.run();
  if (!out.ok()) return out.error();
  if (!plain.needs_companions()) return TranslatedRegex{std::move(out.value()), plain.icu_groups()};
  Translator with_companions(source, true);
  out = with_companions.run();
  if (!out.ok()) return out.error();
  return TranslatedRegex{std::move(out.value()), with_companions.icu_groups()};
}

}  // namespace web
