// The part matcher: a part list compiled into a backtracking program and run over the input.
#include "web/urlpattern/matcher.h"

#include <cstdint>

namespace web {
namespace {

using Instruction = UrlPatternMatcher::Instruction;
using Op = Instruction::Op;

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

char fold(char c, bool ignore_case) {
  return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Emits the program of a part list. Greedy is ".*" (a full wildcard); Lazy is "[^<delimiter>]+?" (a
// segment wildcard). The control flow mirrors the regular expression that the part list generates:
//   fixed text            text | (?:text)? | (?:text)* | (?:text)+
//   plain group           (W) | (W)? | ((?:W)*) | ((?:W)+)
//   with prefix/suffix    (?:P(W)S) | (?:P(W)S)? | (?:P((?:W)(?:SP(?:W))*)S) with "?" for "*"
class Compiler {
 public:
  explicit Compiler(bool ignore_case) : ignore_case_(ignore_case) {}

  void text(std::string_view s) {
    for (char c : s) emit({Op::Byte, fold(c, ignore_case_), 0, 0, 0});
  }
  void wildcard(UrlPatternPartType type) {
    emit({type == UrlPatternPartType::FullWildcard ? Op::Greedy : Op::Lazy, 0, 0, 0, memo_++});
  }
  void save(std::size_t slot) { emit({Op::Save, 0, slot, 0, 0}); }
  // A split whose targets are patched later.
  std::size_t split() { return emit({Op::Split, 0, 0, 0, memo_++}); }
  std::size_t jump(std::size_t target) { return emit({Op::Jump, 0, target, 0, 0}); }
  std::size_t here() const { return program_.size(); }
  Instruction& at(std::size_t index) { return program_[index]; }

  // `body` once, optionally or repeatedly, preferring more.
  template <typename Body>
  void repeat(UrlPatternModifier modifier, Body body) {
    switch (modifier) {
      case UrlPatternModifier::None:
        body();
        return;
      case UrlPatternModifier::Optional: {
        const std::size_t s = split();
        at(s).x = here();
        body();
        at(s).y = here();
        return;
      }
      case UrlPatternModifier::ZeroOrMore: {
        const std::size_t s = split();
        at(s).x = here();
        body();
        jump(s);
        at(s).y = here();
        return;
      }
      case UrlPatternModifier::OneOrMore: {
        const std::size_t start = here();
        body();
        const std::size_t s = split();
        at(s).x = start;
        at(s).y = here();
        return;
      }
    }
  }

  std::vector<Instruction> finish() {
    emit({Op::Match, 0, 0, 0, 0});
    return std::move(program_);
  }
  std::size_t memo_rows() const { return memo_; }

 private:
  std::size_t emit(Instruction in) {
    program_.push_back(in);
    return program_.size() - 1;
  }

  bool ignore_case_;
  std::vector<Instruction> program_;
  std::size_t memo_ = 0;
};

// Positions tried per instruction row: a state that was tried before failed then, and its outcome
// depends on nothing but the instruction and the position (there are no back-references).
class Tried {
 public:
  Tried(std::size_t rows, std::size_t length)
      : stride_(length + 1), bits_((rows * stride_ + 63) / 64) {}
  bool test(std::size_t row, std::size_t pos) const {
    const std::size_t i = row * stride_ + pos;
    return (bits_[i / 64] >> (i % 64)) & 1u;
  }
  void set(std::size_t row, std::size_t pos) {
    const std::size_t i = row * stride_ + pos;
    bits_[i / 64] |= std::uint64_t{1} << (i % 64);
  }

 private:
  std::size_t stride_;
  std::vector<std::uint64_t> bits_;
};

// A way back to an earlier choice, or a capture to restore on the way. Fields by kind. Alternative:
// `pc` and position `a`. Restore: slot `a` and old value `b`. Shorter: wildcard `pc`, ends `a` to
// `b` still to try, longest first. Longer: wildcard `pc`, the end `a` taken last.
struct Frame {
  enum class Kind : std::uint8_t { Alternative, Restore, Shorter, Longer } kind;
  std::uint32_t pc;
  std::size_t a;
  std::size_t b;
};

}  // namespace

std::optional<UrlPatternMatcher> UrlPatternMatcher::compile(
    const std::vector<UrlPatternPart>& parts, std::optional<char> delimiter, bool ignore_case) {
  Compiler c(ignore_case);
  std::size_t group = 0;
  for (const UrlPatternPart& part : parts) {
    if (part.type == UrlPatternPartType::Regexp) return std::nullopt;
    if (part.type == UrlPatternPartType::FixedText) {
      c.repeat(part.modifier, [&] { c.text(part.value); });
      continue;
    }
    const std::size_t open = 2 * group, close = 2 * group + 1;
    ++group;
    const auto wildcard = [&] { c.wildcard(part.type); };
    const bool repeated = part.modifier == UrlPatternModifier::ZeroOrMore ||
                          part.modifier == UrlPatternModifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeated) {
        c.repeat(part.modifier, [&] {
          c.save(open);
          wildcard();
          c.save(close);
        });
        continue;
      }
      c.save(open);
      if (part.type == UrlPatternPartType::FullWildcard) {
        // "(?:.*)*" and "(?:.*)+": a repetition that matched nothing stops, so either takes the
        // same ends in the same order as ".*" alone.
        wildcard();
      } else {
        c.repeat(part.modifier, wildcard);
      }
      c.save(close);
      continue;
    }
    if (!repeated) {
      c.repeat(part.modifier, [&] {
        c.text(part.prefix);
        c.save(open);
        wildcard();
        c.save(close);
        c.text(part.suffix);
      });
      continue;
    }
    const auto body = [&] {
      c.text(part.prefix);
      c.save(open);
      wildcard();
      c.repeat(UrlPatternModifier::ZeroOrMore, [&] {
        c.text(part.suffix);
        c.text(part.prefix);
        wildcard();
      });
      c.save(close);
      c.text(part.suffix);
    };
    c.repeat(part.modifier == UrlPatternModifier::ZeroOrMore ? UrlPatternModifier::Optional
                                                             : UrlPatternModifier::None,
             body);
  }
  UrlPatternMatcher m;
  m.memo_slots_ = c.memo_rows();
  m.program_ = c.finish();
  m.group_count_ = group;
  m.ignore_case_ = ignore_case;
  m.delimiter_ = delimiter;
  if (delimiter) m.delimiter_ = fold(*delimiter, ignore_case);
  return m;
}

bool UrlPatternMatcher::matches(std::string_view input) const {
  return run(input, false).has_value();
}

std::optional<UrlPatternMatcher::Captures> UrlPatternMatcher::exec(std::string_view input) const {
  return run(input, true);
}

std::optional<UrlPatternMatcher::Captures> UrlPatternMatcher::run(std::string_view input,
                                                                  bool want_captures) const {
  const std::size_t n = input.size();
  const bool icase = ignore_case_;
  Tried tried(memo_slots_, n);
  const auto in_segment = [&](std::size_t pos) {
    return !delimiter_ || fold(input[pos], icase) != *delimiter_;
  };
  const auto in_full = [&](std::size_t pos) { return input[pos] != '\n' && input[pos] != '\r'; };
  // Whether a lazy run that ends at `end` can take one more byte.
  const auto can_extend = [&](std::size_t row, std::size_t end) {
    return end < n && in_segment(end) && !tried.test(row, end + 1);
  };

  std::vector<std::size_t> slots(want_captures ? 2 * group_count_ : 0, kUnset);
  std::vector<Frame> stack;
  std::size_t pc = 0;
  std::size_t pos = 0;

  while (true) {
    bool ok = true;
    // Runs forward until an instruction fails or the input is matched.
    while (ok) {
      const Instruction& in = program_[pc];
      switch (in.op) {
        case Op::Byte:
          ok = pos < n && fold(input[pos], icase) == in.byte;
          if (ok) {
            ++pos;
            ++pc;
          }
          break;
        case Op::Jump:
          pc = in.x;
          break;
        case Op::Save:
          if (want_captures) {
            stack.push_back({Frame::Kind::Restore, 0, in.x, slots[in.x]});
            slots[in.x] = pos;
          }
          ++pc;
          break;
        case Op::Split:
          if (tried.test(in.memo, pos)) {
            ok = false;
            break;
          }
          tried.set(in.memo, pos);
          stack.push_back({Frame::Kind::Alternative, static_cast<std::uint32_t>(in.y), pos, 0});
          pc = in.x;
          break;
        case Op::Greedy: {
          // The longest run first; shorter ones on the way back. A position reached before already
          // had every longer end tried, so the run stops there.
          if (tried.test(in.memo, pos)) {
            ok = false;
            break;
          }
          tried.set(in.memo, pos);
          std::size_t end = pos;
          while (end < n && in_full(end) && !tried.test(in.memo, end + 1)) {
            ++end;
            tried.set(in.memo, end);
          }
          if (end > pos)
            stack.push_back({Frame::Kind::Shorter, static_cast<std::uint32_t>(pc), pos, end - 1});
          pos = end;
          ++pc;
          break;
        }
        case Op::Lazy:
          // One byte first; longer runs on the way back. The row records the ends taken.
          ok = can_extend(in.memo, pos);
          if (ok) {
            ++pos;
            tried.set(in.memo, pos);
            if (can_extend(in.memo, pos))
              stack.push_back({Frame::Kind::Longer, static_cast<std::uint32_t>(pc), pos, 0});
            ++pc;
          }
          break;
        case Op::Match:
          if (pos == n) {
            Captures captures(group_count_);
            for (std::size_t g = 0; want_captures && g < group_count_; ++g) {
              if (slots[2 * g] != kUnset && slots[2 * g + 1] != kUnset) {
                captures[g] = std::make_pair(slots[2 * g], slots[2 * g + 1] - slots[2 * g]);
              }
            }
            return captures;
          }
          ok = false;
          break;
      }
    }
    // Back to the latest choice that has an untried alternative.
    while (!ok) {
      if (stack.empty()) return std::nullopt;
      Frame f = stack.back();
      stack.pop_back();
      switch (f.kind) {
        case Frame::Kind::Restore:
          slots[f.a] = f.b;
          break;
        case Frame::Kind::Alternative:
          pc = f.pc;
          pos = f.a;
          ok = true;
          break;
        case Frame::Kind::Shorter:
          if (f.b > f.a) stack.push_back({Frame::Kind::Shorter, f.pc, f.a, f.b - 1});
          pc = f.pc + 1;
          pos = f.b;
          ok = true;
          break;
        case Frame::Kind::Longer: {
          const std::size_t row = program_[f.pc].memo;
          if (can_extend(row, f.a)) {
            pos = f.a + 1;
            tried.set(row, pos);
            if (can_extend(row, pos)) stack.push_back({Frame::Kind::Longer, f.pc, pos, 0});
            pc = f.pc + 1;
            ok = true;
          }
          break;
        }
      }
    }
  }
}

}  // namespace web
