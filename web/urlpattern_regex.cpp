/*
 * Checks an ECMAScript regular expression against the unicode-sets grammar and rewrites it as a
 * pattern whose literals are all ASCII escapes. `translate_ecmascript_regex` builds a Translator
 * whose run first prescans the code points to count capturing groups and number the named ones,
 * then parses by recursive descent (disjunction, alternative, term, quantifier, escapes) while
 * appending to one output string. Character classes, nested ones and '--' or '&&' operations
 * included, are evaluated into a CharSet and written as one bracket expression. The first failure
 * message is kept and each step returns false or nullopt so that the failure unwinds to run.
 */
#include "web/urlpattern_regex.h"

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>

#include "web/utf8.h"

namespace web {
namespace {

// A class set: the ASCII members exactly, and whether all non-ASCII code points belong to it.
struct CharSet {
  // Bit c stands for the ASCII code point c; only code points below 128 are recorded one by one.
  std::bitset<128> ascii;
  bool non_ascii = false;

  void add(char32_t c) {
    if (c < 128) ascii.set(c);
  }
  void add_range(char32_t lo, char32_t hi) {
    for (char32_t c = lo; c <= hi && c < 128; ++c) ascii.set(c);
  }
  // Flips every ASCII bit and the non-ASCII flag, so the complement of the digits holds every
  // other code point.
  CharSet complement() const { return CharSet{~ascii, !non_ascii}; }
  CharSet operator|(const CharSet& o) const {
    return CharSet{ascii | o.ascii, non_ascii || o.non_ascii};
  }
  CharSet operator&(const CharSet& o) const {
    return CharSet{ascii & o.ascii, non_ascii && o.non_ascii};
  }
  CharSet minus(const CharSet& o) const {
    return CharSet{ascii & ~o.ascii, non_ascii && !o.non_ascii};
  }
  // Simple case folding of ASCII, as unicode-sets mode with ignore-case applies it to operands.
  CharSet folded() const {
    // Moves each uppercase bit to its lowercase partner: 'A' (65) becomes 'a' (97); lowercase bits
    // stay, so folding twice changes nothing.
    CharSet r = *this;
    for (char32_t c = 'A'; c <= 'Z'; ++c) {
      if (r.ascii.test(c)) {
        r.ascii.reset(c);
        r.ascii.set(c + 32);
      }
    }
    return r;
  }
};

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

// Doubled, these characters are reserved inside a class, so "!!" is refused while a single '!' is
// a literal.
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

// Value of one hexadecimal digit, or -1 for anything else, which callers treat as the end of the
// digits.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_ident_start(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_ident_part(char32_t c) { return is_ident_start(c) || is_digit(c); }

// Writes \x followed by exactly two lowercase hex digits of the low byte: 10 becomes "\x0a".
void append_hex_byte(std::string& out, unsigned v) {
  static const char* digits = "0123456789abcdef";
  out += "\\x";
  out += digits[(v >> 4) & 0xF];
  out += digits[v & 0xF];
}

// A literal code point as std::regex source; the result is a single atom.
void append_literal(std::string& out, char32_t c) {
  // ASCII letters, digits and '_' are written as themselves; every other ASCII code point becomes
  // a hex escape, so no syntax character reaches the output unescaped.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x80) {
    append_hex_byte(out, c);
    return;
  }
  // Above ASCII the code point is written as its UTF-8 bytes in a non-capturing group, so a
  // following quantifier repeats the whole sequence: U+00E9 gives 0xC3 0xA9 and "(?:\xc3\xa9)".
  unsigned char bytes[4];
  int n;
  if (c < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out += "(?:";
  for (int i = 0; i < n; ++i) append_hex_byte(out, bytes[i]);
  out += ")";
}

void append_set(std::string& out, const CharSet& set) {
  // With `non_ascii` set the class is written negated, listing the ASCII code points that are not
  // members: the complement of the digits becomes "[^\x30-\x39]".
  const bool negate = set.non_ascii;
  const std::bitset<128> members = negate ? ~set.ascii : set.ascii;
  // With no code points to list, "[\s\S]" stands for all code points and "[^\s\S]" for none.
  if (members.none()) {
    out += negate ? "[\\s\\S]" : "[^\\s\\S]";
    return;
  }
  out += negate ? "[^" : "[";
  // Runs of consecutive members become ranges: {a, b, c, x} gives "[\x61-\x63\x78]".
  for (unsigned c = 0; c < 128;) {
    if (!members.test(c)) {
      ++c;
      continue;
    }
    unsigned end = c;
    while (end + 1 < 128 && members.test(end + 1)) ++end;
    append_hex_byte(out, c);
    if (end > c) {
      out += '-';
      append_hex_byte(out, end);
    }
    c = end + 1;
  }
  out += "]";
}

class Translator {
 public:
  Translator(std::string_view source, bool ignore_case)
      : src_(utf8_to_code_points(source)), icase_(ignore_case) {}

  Result<std::string> run() {
    // The prescan runs first so that forward back-references and \k references to later groups can
    // be checked.
    if (!prescan()) return make_error(error_);
    if (!disjunction()) return make_error(error_);
    // disjunction stops only at end of input or at a ')' that no group consumed, so leftover input
    // means an unmatched ')'.
    if (pos_ < src_.size()) return make_error("unmatched ')' in regular expression");
    return out_;
  }

 private:
  bool fail(std::string message) {
    // Only the first message is kept, so the failure that started the unwinding is the one
    // reported.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool eof() const { return pos_ >= src_.size(); }
  char32_t peek(std::size_t ahead = 0) const {
    // Past the end this returns 0xFFFFFFFF, which equals no character tested, so lookahead needs
    // no bounds checks.
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : char32_t{0xFFFFFFFF};
  }
  bool starts_with(std::u32string_view s) const {
    return std::u32string_view(src_).substr(pos_, s.size()) == s;
  }

  // Counts the capturing groups and collects the group names, so that back-references (also
  // forward ones) can be checked and named ones resolved.
  bool prescan() {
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
      // Of the "(?" forms only "(?<name>" captures; "(?:", lookaheads and lookbehinds are skipped.
      // For "(a)(?<x>b)" the count is 2 and "x" maps to 2.
      if (i + 1 < src_.size() && src_[i + 1] == '?') {
        if (i + 2 < src_.size() && src_[i + 2] == '<' && i + 3 < src_.size() &&
            src_[i + 3] != '=' && src_[i + 3] != '!') {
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
          ++group_count_;
          if (!names_.emplace(name, group_count_).second)
            return fail("duplicate capture group name");
        }
        continue;
      }
      ++group_count_;
    }
    return true;
  }

  bool disjunction() {
    if (!alternative()) return false;
    while (peek() == '|') {
      out_ += '|';
      ++pos_;
      if (!alternative()) return false;
    }
    return true;
  }

  bool alternative() {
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
    // Assertions: a quantifier right after '^', '$', "\b" or "\B" is a syntax error in unicode
    // mode.
    if (c == '^' || c == '$') {
      out_ += static_cast<char>(c);
      ++pos_;
      return is_quantifier_start() ? fail("nothing to repeat") : true;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += '\\';
      out_ += static_cast<char>(peek(1));
      pos_ += 2;
      return is_quantifier_start() ? fail("nothing to repeat") : true;
    }
    if (c == '(') {
      if (starts_with(U"(?=") || starts_with(U"(?!")) {
        out_ += "(?";
        out_ += static_cast<char>(peek(2));
        pos_ += 3;
        if (!group_rest()) return false;
        // Lookaheads are not quantifiable in unicode mode.
        return is_quantifier_start() ? fail("nothing to repeat") : true;
      }
      if (starts_with(U"(?<=") || starts_with(U"(?<!")) {
        return fail("lookbehind assertions are not supported");
      }
      // A named group is written as a plain '(': its number was fixed by the prescan in source
      // order, so references keep their meaning.
      if (starts_with(U"(?:")) {
        out_ += "(?:";
        pos_ += 3;
      } else if (starts_with(U"(?<")) {
        pos_ += 3;
        while (peek() != '>') ++pos_;  // the name was checked by the prescan
        ++pos_;
        out_ += '(';
      } else if (starts_with(U"(?")) {
        return fail("invalid group");
      } else {
        out_ += '(';
        ++pos_;
      }
      if (!group_rest()) return false;
      return quantifier();
    }
    if (c == '[') {
      ++pos_;
      auto set = class_body();
      if (!set) return false;
      append_set(out_, *set);
      return quantifier();
    }
    if (c == '.') {
      out_ += '.';
      ++pos_;
      return quantifier();
    }
    // Reached only when no atom precedes the quantifier, as in "*a" or "(+)", since quantifiers
    // after atoms are consumed by quantifier().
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

  std::optional<std::uint64_t> decimal() {
    // Digits are read until the first non-digit; the value saturates at 0xFFFFFFFF instead of
    // wrapping, so "{99999999999}" does not overflow.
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
      // Forms: {n} sets hi to lo, {n,} leaves hi empty with `open` set, {n,m} reads both; "{,5}"
      // has no lower bound and fails.
      std::optional<std::uint64_t> hi = lo;
      bool open = false;
      if (peek() == ',') {
        ++pos_;
        hi = decimal();
        open = !hi;
      }
      if (peek() != '}') return fail("incomplete quantifier");
      ++pos_;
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
    // A trailing '?' makes the quantifier lazy; any further quantifier, as in "a**" or "a+?+", is
    // an error.
    if (peek() == '?') {
      out_ += '?';
      ++pos_;
    }
    return is_quantifier_start() ? fail("nothing to repeat") : true;
  }

  // An escape outside a class; `pos_` is just after the backslash.
  bool atom_escape() {
    if (eof()) return fail("\\ at end of pattern");
    char32_t c = peek();
    // Back-reference: all digits are taken as one number, which may name a later group but not
    // exceed the prescan's count; with one group "\2" and "\10" fail.
    if (c >= '1' && c <= '9') {
      auto n = decimal();
      if (*n > static_cast<std::uint64_t>(group_count_)) return fail("invalid back-reference");
      out_ += '\\' + std::to_string(*n);
      return true;
    }
    if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W') {
      out_ += '\\';
      out_ += static_cast<char>(c);
      ++pos_;
      return true;
    }
    if (c == 'p' || c == 'P') return fail("unicode property escapes are not supported");
    if (c == 'k') {
      ++pos_;
      if (peek() != '<') return fail("invalid named reference");
      ++pos_;
      std::string name;
      while (!eof() && peek() != '>') name += static_cast<char>(src_[pos_++]);
      if (eof()) return fail("invalid named reference");
      ++pos_;
      auto it = names_.find(name);
      if (it == names_.end()) return fail("invalid named reference");
      out_ += '\\' + std::to_string(it->second);
      return true;
    }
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
      // Control escape: the letter's value modulo 32, so "\cJ" gives 74 % 32 = 10 and "\cj" gives
      // 106 % 32 = 10.
      case 'c': {
        char32_t l = peek();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          ++pos_;
          return l % 32;
        }
        fail("invalid control escape");
        return std::nullopt;
      }
      case '0':
        // "\0" is NUL only when no digit follows; "\01" is refused.
        if (is_digit(peek())) {
          fail("invalid decimal escape");
          return std::nullopt;
        }
        return 0;
      case 'x': {
        // Exactly two hex digits are required: "\x41" gives 4 * 16 + 1 = 65.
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
    // Identity escapes: only syntax characters and '/', plus reserved punctuators inside a class;
    // "\a" fails.
    if (is_syntax_char(c) || c == '/') return c;
    if (in_class && is_class_set_reserved_punctuator(c)) return c;
    fail("invalid escape");
    return std::nullopt;
  }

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
      // Not a trail surrogate: the second escape is left unread and the lead surrogate is returned
      // alone.
      pos_ = save;
    }
    return *lead;
  }

  // Folding is applied to each operand as it is built, before unions, set operations and negation.
  CharSet maybe_fold(CharSet s) const { return icase_ ? s.folded() : s; }

  // A class after its "[": optional "^", the contents and the closing "]".
  std::optional<CharSet> class_body() {
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    CharSet set;
    // "[]" is the empty set and "[^]" its complement, every code point.
    if (peek() == ']') {
      ++pos_;
      return negated ? set.complement() : set;
    }
    std::optional<char32_t> single;
    auto first = class_operand(&single);
    if (!first) return std::nullopt;
    // After the first operand, "--" or "&&" makes the class a chain of that one operator, applied
    // left to right: "[\w--\d]" is word characters without digits.
    if (starts_with(U"--") || starts_with(U"&&")) {
      const bool subtract = peek() == '-';
      set = *first;
      while (starts_with(subtract ? U"--" : U"&&")) {
        pos_ += 2;
        auto next = class_operand(nullptr);
        if (!next) return std::nullopt;
        set = subtract ? set.minus(*next) : (set & *next);
      }
      // The chain stopped at something other than ']', for example the other operator as in
      // "[a--b&&c]".
      if (peek() != ']') {
        fail("invalid set operation in character class");
        return std::nullopt;
      }
    } else {
      // A union of operands and ranges.
      auto operand = first;
      while (true) {
        // A single character followed by one '-' starts a range whose end must also be a single
        // character no smaller: "[a-c]" gives 0x61 through 0x63, "[c-a]" fails.
        if (single && peek() == '-' && peek(1) != '-') {
          ++pos_;
          std::optional<char32_t> hi;
          if (!class_operand(&hi)) return std::nullopt;
          if (!hi || *hi < *single) {
            fail("invalid range in character class");
            return std::nullopt;
          }
          CharSet range;
          range.add_range(*single, *hi);
          set = set | maybe_fold(range);
        } else {
          set = set | *operand;
        }
        if (peek() == ']') break;
        if (eof()) {
          fail("unterminated character class");
          return std::nullopt;
        }
        // Set operators cannot follow a union or range, so "[ab--c]" fails.
        if (starts_with(U"--") || starts_with(U"&&")) {
          fail("invalid set operation in character class");
          return std::nullopt;
        }
        single.reset();
        operand = class_operand(&single);
        if (!operand) return std::nullopt;
      }
    }
    ++pos_;  // "]"
    return negated ? set.complement() : set;
  }

  // A nested class, a class escape or a single character. `single` receives the character when
  // the operand is one (it may then start a range).
  std::optional<CharSet> class_operand(std::optional<char32_t>* single) {
    if (eof()) {
      fail("unterminated character class");
      return std::nullopt;
    }
    char32_t c = peek();
    CharSet set;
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
        case 'D': {
          ++pos_;
          set.add_range('0', '9');
          return e == 'D' ? set.complement() : set;
        }
        case 'w':
        case 'W': {
          ++pos_;
          set.add_range('a', 'z');
          set.add_range('A', 'Z');
          set.add_range('0', '9');
          set.add('_');
          set = maybe_fold(set);
          return e == 'W' ? set.complement() : set;
        }
        case 's':
        case 'S': {
          ++pos_;
          for (char32_t w : {U'\t', U'\n', U'\v', U'\f', U'\r', U' '}) set.add(w);
          return e == 'S' ? set.complement() : set;
        }
        case 'p':
        case 'P':
          fail("unicode property escapes are not supported");
          return std::nullopt;
        case 'q':
          fail("class string disjunctions are not supported");
          return std::nullopt;
        // Inside a class "\b" is backspace, 0x08, not a word boundary.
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
    // Unescaped class syntax characters are errors, so a leading '-' as in "[-a]" or a lone '('
    // must be escaped.
    if (is_class_set_syntax_char(c)) {
      fail("invalid character in character class");
      return std::nullopt;
    }
    if (is_reserved_double_char(c) && peek(1) == c) {
      fail("invalid set operation in character class");
      return std::nullopt;
    }
    ++pos_;
    return single_char(c, single);
  }

  std::optional<CharSet> single_char(char32_t c, std::optional<char32_t>* single) {
    // Only single characters report themselves through `single`; callers that pass nullptr, such
    // as set operation operands, cannot form ranges.
    if (single) *single = c;
    CharSet set;
    set.add(c);
    return maybe_fold(set);
  }

  std::u32string src_;
  bool icase_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string error_;
  // Filled by the prescan: the number of capturing groups and the number of each named group.
  int group_count_ = 0;
  std::map<std::string, int> names_;
};

}  // namespace

Result<std::string> translate_ecmascript_regex(std::string_view source, bool ignore_case) {
  return Translator(source, ignore_case).run();
}

}  // namespace web
