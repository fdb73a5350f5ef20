// Percent-encoding, percent-decoding and UTF-8 repair.
#include <array>
#include <string>
#include <string_view>

#include "web/url.h"
#include "web/url_internal.h"
#include "web/utf8.h"

namespace web {
namespace url_detail {
namespace {

constexpr EncodeTable make_table(EncodeSet set) {
  EncodeTable t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c > 0x7E;  // C0 control percent-encode set
  auto add = [&t](std::string_view chars) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] = true;
  };
  constexpr std::string_view kPath = " \"#<>?^`{}";
  constexpr std::string_view kUserinfo = "/:;=@[\\]|";
  constexpr std::string_view kComponent = "$%&+,";
  constexpr std::string_view kForm = "!'()~";
  switch (set) {
    case EncodeSet::C0Control:
      break;
    case EncodeSet::Fragment:
      add(" \"<>`");
      break;
    case EncodeSet::Query:
      add(" \"#<>");
      break;
    case EncodeSet::SpecialQuery:
      add(" \"#<>'");
      break;
    case EncodeSet::Path:
      add(kPath);
      break;
    case EncodeSet::Userinfo:
      add(kPath), add(kUserinfo);
      break;
    case EncodeSet::Component:
      add(kPath), add(kUserinfo), add(kComponent);
      break;
    case EncodeSet::FormUrlencoded:
      add(kPath), add(kUserinfo), add(kComponent), add(kForm);
      break;
  }
  return t;
}

constexpr auto kTables = [] {
  std::array<EncodeTable, static_cast<int>(EncodeSet::FormUrlencoded) + 1> tables{};
  for (std::size_t i = 0; i < tables.size(); ++i) tables[i] = make_table(static_cast<EncodeSet>(i));
  return tables;
}();

// The length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed. On failure
// `bad` is the offset of the first byte that is not part of the maximal subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    need = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    need = 3;
  } else {
    bad = i + 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      bad = j;
      return 0;
    }
    const auto cb = static_cast<unsigned char>(s[j]);
    if (cb < lo || cb > hi) {
      bad = j;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

const EncodeTable& encode_table(EncodeSet set) { return kTables[static_cast<int>(set)]; }

void append_percent_encoded(std::string& out, std::string_view input, const EncodeTable& table) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (!table[c]) continue;
    out.append(input.data() + run, i - run);
    const char enc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

bool is_valid_utf8(std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(input, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      out.push_back(input[i++]);
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(input, i, bad);
    if (len != 0) {
      out.append(input.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i = bad;
    }
  }
  return out;
}

}  // namespace url_detail

std::string percent_encode(std::string_view input, EncodeSet set) {
  const auto& table = url_detail::encode_table(set);
  std::string out;
  out.reserve(input.size());
  if (url_detail::is_valid_utf8(input)) {
    url_detail::append_percent_encoded(out, input, table);
  } else {
    url_detail::append_percent_encoded(out, url_detail::repair_utf8(input), table);
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  using url_detail::is_ascii_hex;
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(url_detail::hex_value(input[i + 1]) * 16 +
                                      url_detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return url_detail::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  return url_detail::is_valid_utf8(bytes) ? std::string(bytes) : url_detail::repair_utf8(bytes);
}

}  // namespace web
