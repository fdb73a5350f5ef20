// URL pattern tokenizer: pattern text into tokens, strictly or leniently.
#include <unicode/uchar.h>

#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t c, bool first) {
  // The first code point may be '$', '_' or ID_Start; later ones may also be ZWNJ (U+200C), ZWJ
  // (U+200D) or ID_Continue, so ":1a" has no name but ":a1" has.
  if (first)
    return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == '$' || c == 0x200C || c == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

namespace {

// https://urlpattern.spec.whatwg.org/#tokenizer
class Tokenizer {
 public:
  // Holds a reference to `input`, so the string must outlive the tokenizer; `tokenize` keeps both
  // within one call.
  Tokenizer(const std::u32string& input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // https://urlpattern.spec.whatwg.org/#tokenize
  Result<std::vector<Token>> run() {
    // Each pass starts at `index_`, the start of the next token; every branch either adds a token
    // (which moves `index_`) or fails, so the loop always advances.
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
        // A trailing backslash has nothing to escape; leniently it becomes a one-character invalid
        // token.
        if (index_ == length - 1) {
          if (!error(next_index_, index_)) return make_error("pattern ends with a backslash");
          continue;
        }
        // The token's value is only the escaped code point: for "\:" it is ":", and the next token
        // starts after it.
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
        // Scans name code points after the colon until one fails; for ":id/x" the name is "id" and
        // the next token starts at '/'.
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // No name code point followed the colon: leniently the ':' alone becomes an invalid token.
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
    add_with_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  Result<void> regexp() {
    const std::size_t length = input_.size();
    // Counts parentheses from the opening one already read; the scan stops when the count returns
    // to zero.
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
      // Only the first code point inside the group is checked for '?', so "(?:x)" is refused at
      // the top while a nested "(?:" is allowed.
      if (regexp_position == regexp_start && code_point_ == '?') {
        problem = "regular expression group starts with '?'";
        break;
      }
      if (code_point_ == '\\') {
        if (regexp_position == length - 1) {
          problem = "regular expression group ends with a backslash";
          break;
        }
        // The escaped code point is consumed here so that an escaped ')' or '(' never changes the
        // depth.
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
        // Looks one code point ahead to require '?', then rewinds so the '?' is scanned again by
        // the next pass.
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
    if (problem == nullptr && depth != 0) problem = "unterminated regular expression group";
    // `regexp_position` is just past the closing ')', so this length excludes it: for "(ab)" at 0,
    // 4 - 1 - 1 = 2 and the value is "ab"; "()" gives 0.
    if (problem == nullptr && regexp_position - regexp_start - 1 == 0)
      problem = "empty regular expression group";
    if (problem != nullptr) {
      // Leniently the invalid token covers only the '(' and tokenizing resumes inside the group.
      if (!error(regexp_start, index_)) return make_error(problem);
      return {};
    }
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return {};
  }

  // https://urlpattern.spec.whatwg.org/#get-the-next-code-point
  void get_next() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }
  // https://urlpattern.spec.whatwg.org/#seek-and-get-the-next-code-point
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    // The token records where it starts (`index_`) before `index_` moves to `next_position`.
    tokens_.push_back(Token{
        type, index_, to_utf8(std::u32string_view(input_).substr(value_position, value_length))});
    index_ = next_position;
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-length
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-position-and-length
  void add_default(TokenType type) { add_with_length(type, next_index_, index_); }
  // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
  // False in strict mode (the caller fails); in lenient mode the text becomes an invalid-char
  // token.
  bool error(std::size_t next_position, std::size_t value_position) {
    // Leniently the text from `value_position` to `next_position` becomes an InvalidChar token and
    // `index_` moves past it.
    if (policy_ == TokenizePolicy::Strict) return false;
    add_with_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  const std::u32string& input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace web::urlpattern_detail
