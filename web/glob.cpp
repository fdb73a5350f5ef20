/*
 * Compiles label globs into token lists and matches whole labels against them, both sides working
 * on code points decoded from UTF-8. compile walks the pattern once, folding each run of '*' into
 * one AnyRun token and turning '?' into AnyOne, bracket expressions into Class tokens with
 * inclusive ranges, and every other code point into a Literal; an unclosed class or a reversed
 * range makes it fail. matches scans greedily, remembers only the last AnyRun, and on a mismatch
 * lets that run absorb one more code point before retrying.
 */
#include "web/glob.h"

#include "web/utf8.h"

namespace web {
namespace {

// Decodes UTF-8 into code points; each byte of an ill-formed sequence stands for itself.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_at(text, i);
    if (step.code) {
      out.push_back(*step.code);
      i += step.length;
    } else {
      // A stray byte is kept apart from every code point by mapping it above the Unicode range.
      out.push_back(0x110000 + static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace

bool LabelGlob::Token::accepts(char32_t c) const {
  switch (kind) {
    case Kind::Literal:
      return c == literal;
    case Kind::AnyOne:
      return true;
    case Kind::AnyRun:
      return true;
    case Kind::Class: {
      bool in = false;
      // Each range is inclusive, and a single member is stored as (c, c); negated flips the
      // answer, so "[!a-c]" accepts 'd' and rejects 'b'.
      for (const auto& [lo, hi] : ranges)
        if (c >= lo && c <= hi) {
          in = true;
          break;
        }
      return in != negated;
    }
  }
  return false;
}

Result<LabelGlob> LabelGlob::compile(std::string_view pattern) {
  LabelGlob glob;
  glob.text_ = std::string(pattern);
  const std::u32string cps = decode(pattern);
  std::size_t i = 0;
  while (i < cps.size()) {
    Token token;
    const char32_t c = cps[i];
    if (c == U'*') {
      ++i;
      // Consecutive stars are one run.
      if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::AnyRun) continue;
      token.kind = Token::Kind::AnyRun;
    } else if (c == U'?') {
      token.kind = Token::Kind::AnyOne;
      ++i;
    } else if (c == U'[') {
      const std::size_t open = i;
      token.kind = Token::Kind::Class;
      ++i;
      if (i < cps.size() && cps[i] == U'!') {
        token.negated = true;
        ++i;
      }
      bool first = true;
      bool closed = false;
      while (i < cps.size()) {
        char32_t lo = cps[i];
        // A ']' seen while first is still true is a member, so "[]a]" holds ']' and 'a' and "[!]]"
        // excludes ']'.
        if (lo == U']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        ++i;
        char32_t hi = lo;
        // A '-' forms a range only when a code point other than ']' follows, so in "[a-]" both 'a'
        // and '-' are members.
        if (i + 1 < cps.size() && cps[i] == U'-' && cps[i + 1] != U']') {
          hi = cps[i + 1];
          i += 2;
          if (hi < lo)
            return make_error("invalid range in glob pattern at position " + std::to_string(open) +
                              ": " + glob.text_);
        }
        token.ranges.emplace_back(lo, hi);
      }
      if (!closed)
        return make_error("unclosed character class in glob pattern at position " +
                          std::to_string(open) + ": " + glob.text_);
    } else {
      token.literal = c;
      ++i;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool LabelGlob::matches(std::string_view label) const {
  const std::u32string text = decode(label);
  // Greedy matching with a return to the last run: linear in practice, never exponential.
  std::size_t t = 0, p = 0;
  // star_p is the index of the last AnyRun seen (npos before any) and star_t the text position
  // where that run's current attempt ends.
  std::size_t star_p = std::u32string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Token::Kind::AnyRun) {
      star_p = p++;
      star_t = t;
    } else if (p < tokens_.size() && tokens_[p].accepts(text[t])) {
      ++p;
      ++t;
    } else if (star_p != std::u32string::npos) {
      // The run absorbs one more code point and the tokens after it restart. Trace "*b" on "abb":
      // 'a' fails 'b' so the run takes "a"; 'b' matches; at the last 'b' the pattern is spent, so
      // the run takes "ab" and the final 'b' matches.
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::Kind::AnyRun) ++p;
  return p == tokens_.size();
}

}  // namespace web
