// URL pattern parser: tokens of a component pattern into its part list.
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard_regexp(const Options& options) {
  // With the pathname delimiter "/" this is "[^\/]+?", a lazy run of one or more characters that
  // are not the delimiter.
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

namespace {

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  // The segment wildcard is built once so add_part can compare regexp values against it.
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
  Result<std::vector<Part>> run(std::string_view input) {
    // Tokenizer errors are returned as they are, before any part is built.
    auto tokens = tokenize(to_code_points(input), TokenizePolicy::Strict);
    if (!tokens.ok()) return tokens.error();
    tokens_ = std::move(tokens.value());
    // Each pass consumes one construct: a group with an optional leading char, a plain or escaped
    // char, a braced group, or the End token.
    while (index_ < tokens_.size()) {
      // The order of consumption matters: in "/:id" the char "/" is taken first and then the name.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : "";
        // Only options.prefix can become the part's prefix; any other leading char goes into the
        // fixed text. In a pathname, "-:id" moves "-" into pending, while "/:id" keeps "/" as the
        // prefix.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Flushing before the part is added keeps the fixed text ahead of it in part order.
        if (auto r = flush_pending(); !r.ok()) return r.error();
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r.ok())
          return r.error();
        continue;
      }
      // Plain and escaped chars pile up in pending_, so adjacent chars form a single fixed-text
      // part.
      const Token* fixed = char_token;
      if (fixed == nullptr) fixed = try_consume(TokenType::EscapedChar);
      if (fixed != nullptr) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::Open) != nullptr) {
        // Inside braces, text before the name or regexp is the prefix and text after it is the
        // suffix.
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
      // Only End may remain here; any other token, such as a stray Close, is an error.
      if (auto r = flush_pending(); !r.ok()) return r.error();
      if (try_consume(TokenType::End) == nullptr)
        return make_error("unexpected character in pattern");
    }
    return std::move(parts_);
  }

 private:
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
  const Token* try_consume(TokenType type) {
    // This only looks at the current token and advances past it on a type match.
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
  const Token* try_consume_modifier() {
    // The modifier "*" is tokenized as Asterisk, so both token types count as modifiers.
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    // An asterisk is a full wildcard only when no name comes before it; in ":id*" it is left for
    // try_consume_modifier and becomes ZeroOrMore.
    if (name_token == nullptr && t == nullptr) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // https://urlpattern.spec.whatwg.org/#consume-text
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

  // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
  Result<void> flush_pending() {
    // pending_ is cleared only after the callback succeeds, so on error it still holds the text.
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded.ok()) return encoded.error();
    pending_.clear();
    parts_.push_back(
        Part{PartType::FixedText, std::move(encoded.value()), Modifier::None, "", "", ""});
    return {};
  }

  // https://urlpattern.spec.whatwg.org/#add-a-part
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
    // Braces with only text and no modifier, such as "{abc}", just add that text to pending_.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r.ok()) return r;
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      // Empty braces with a modifier, such as "{}?", add no part.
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
    // A custom regexp spelled exactly like the segment wildcard or ".*" is stored as that wildcard
    // type with an empty value.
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
      // Unnamed groups are numbered 0, 1, … in order of appearance; the leading digit is how
      // generate_pattern_string tells them apart.
      name = std::to_string(next_numeric_name_++);
    }
    // https://urlpattern.spec.whatwg.org/#is-a-duplicate-name
    for (const Part& p : parts_) {
      // Each new name is checked against every earlier part's name, so the second ":id" in
      // ":id/:id" fails.
      if (p.name == name) return make_error("duplicate group name '" + name + "' in pattern");
    }
    // Prefix and suffix go through the same encoding callback as fixed text, and either one
    // failing stops the parse.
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

}  // namespace

Result<std::vector<Part>> parse_pattern(std::string_view input, const Options& options,
                                        EncodingCallback encode) {
  return PatternParser(options, encode).run(input);
}

}  // namespace web::urlpattern_detail
