/*
 * Implements the strict UTF-8 decoder and the conversions built on it. decode_utf8_at reads the
 * lead byte, narrows the allowed range of the second byte, then folds in the continuation bytes.
 * is_valid_utf8, utf8_lossy and utf8_to_code_points all advance by the step length it returns, so
 * an ill-formed run is consumed as one unit. append_utf8 and code_points_to_utf8 encode in the
 * other direction.
 */
#include "web/utf8.h"

namespace web {

Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4); C0, C1 and F5..FF never start a sequence.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  // Keeps only the lead's payload bits: for length 3, 0xFF >> 4 is 0x0F, so lead E2 contributes 2.
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    // Stopping at i makes the accepted prefix the maximal ill-formed subsequence, and the
    // offending byte is decoded afresh on the next step. For example, E2 82 41 returns length 2,
    // then 41 decodes as 'A'.
    if (at + i >= bytes.size()) return {std::nullopt, i};
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if (next < low || next > high) return {std::nullopt, i};
    // Only the second byte has a narrowed range; later bytes accept any continuation value.
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8_at(bytes, i);
    if (!step.code) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Well-formed input is returned as one copy instead of being appended step by step.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, i);
    if (step.code) {
      out.append(bytes.data() + i, step.length);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += step.length;
  }
  return out;
}

std::u32string utf8_to_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, i);
    // Each ill-formed run yields exactly one U+FFFD because the loop advances by its whole length.
    out.push_back(step.code.value_or(U'\uFFFD'));
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string code_points_to_utf8(std::u32string_view codes) {
  std::string out;
  // A lower bound, since every code point takes at least one byte.
  out.reserve(codes.size());
  for (char32_t c : codes) append_utf8(out, c);
  return out;
}

}  // namespace web
