// Percent-encoding and percent-decoding.
#include <array>
#include <string>
#include <string_view>

#include "web/url.h"
#include "web/url_internal.h"
#include "web/utf8.h"

namespace web {
namespace url_detail {
namespace {

// https://url.spec.whatwg.org/#percent-encode-set
constexpr EncodeTable make_table(EncodeSet set) {
  EncodeTable t{};
  // Every set starts from the C0 control set: bytes below 0x20 and above 0x7E. That covers 0x7F
  // and every byte of a multi-byte UTF-8 sequence, and each case below only adds ASCII punctuation
  // to it.
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c > 0x7E;  // C0 control percent-encode set
  auto add = [&t](std::string_view chars) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] = true;
  };
  constexpr std::string_view kPath = " \"#<>?^`{}";
  constexpr std::string_view kUserinfo = "/:;=@[\\]|";
  constexpr std::string_view kComponent = "$%&+,";
  constexpr std::string_view kForm = "!'()~";
  // The larger sets nest: Userinfo adds to Path, Component adds to Userinfo and FormUrlencoded
  // adds to Component. Fragment, Query and SpecialQuery each add their own short list instead.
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

// All tables are built at compile time and indexed by the enum's integer value, so the EncodeSet
// values must run without gaps from 0 up to FormUrlencoded, the last one.
constexpr auto kTables = [] {
  std::array<EncodeTable, static_cast<int>(EncodeSet::FormUrlencoded) + 1> tables{};
  for (std::size_t i = 0; i < tables.size(); ++i) tables[i] = make_table(static_cast<EncodeSet>(i));
  return tables;
}();

}  // namespace

const EncodeTable& encode_table(EncodeSet set) { return kTables[static_cast<int>(set)]; }

// https://url.spec.whatwg.org/#utf-8-percent-encode
void append_percent_encoded(std::string& out, std::string_view input, const EncodeTable& table) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // Unmarked bytes only lengthen the pending run; each marked byte flushes the run in one append
    // and then emits its escape. For "a b" with the Path table, the space at i = 1 flushes "a",
    // appends "%20" and moves run to 2, and the tail append adds "b", giving "a%20b".
    if (!table[c]) continue;
    out.append(input.data() + run, i - run);
    const char enc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

}  // namespace url_detail

std::string percent_encode(std::string_view input, EncodeSet set) {
  const auto& table = url_detail::encode_table(set);
  std::string out;
  out.reserve(input.size());
  // Invalid UTF-8 is first replaced by utf8_lossy, meeting append_percent_encoded's requirement of
  // valid UTF-8. reserve only covers the unencoded length; each escape adds two more bytes.
  if (is_valid_utf8(input)) {
    url_detail::append_percent_encoded(out, input, table);
  } else {
    url_detail::append_percent_encoded(out, utf8_lossy(input), table);
  }
  return out;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  using url_detail::is_ascii_hex;
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    // A '%' is decoded only when two hex digits follow it; otherwise it is copied as is. So "%4"
    // and "%zz" pass through, and "%41b" becomes "Ab" because 4 * 16 + 1 = 65. The output may hold
    // any byte value.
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

}  // namespace web
