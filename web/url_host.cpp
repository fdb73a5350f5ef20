// The host parser: IPv6, IPv4 (all number forms), opaque hosts, and domains through UTS 46.
#include <unicode/uidna.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "web/url.h"
#include "web/url_internal.h"
#include "web/utf8.h"

namespace web {
namespace url_detail {
namespace {

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr bool is_forbidden_host(unsigned char c) {
  // These are the forbidden host code points. '%' is not among them, so opaque hosts may keep
  // existing escapes; is_forbidden_domain adds '%', every C0 control byte and 0x7F for domains.
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----------------------------------------------------------------------------------

// https://url.spec.whatwg.org/#concept-ipv6-parser
bool parse_ipv6(std::string_view input, std::uint16_t (&address)[8]) {
  // Pieces start at zero because pieces skipped by "::" must read as zero. The IPv4 tail below
  // also builds a piece by shifting into its current value.
  for (auto& piece : address) piece = 0;
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Bytes come back unsigned, so -1 marks only the end of input, and lookahead past the end never
  // indexes the string.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading ':' is valid only as "::"; compress records the piece index where the run of zero
  // pieces will later go.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    // A ':' at the start of a piece is the second colon of "::", because a piece's own trailing
    // colon is consumed below. A second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Each piece takes at most four hex digits. A fifth digit is neither '.' nor ':' and fails
    // below, as in "12345::".
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 0x10 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    // A '.' means the digits just read began a dotted IPv4 tail, so the pointer rewinds to reparse
    // them as decimal. The tail needs two free pieces, hence the piece_index > 6 check.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          // Leading zeros are rejected: after a first digit 0 any further digit fails, so "01" is
          // invalid while "0" and "10" pass.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // The tail needs exactly four numbers and must end the input, so the loop is left here.
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A piece followed by ':' must be followed by more text, so "1:" fails.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces written after "::" are swapped to the end of the address. For "1::2" the parser
  // sets address[0] = 1, compress = 2, address[2] = 2 and piece_index = 3. One swap then moves 2
  // into address[7], giving 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::uint16_t tmp = address[piece_index];
      address[piece_index] = address[compress + swaps - 1];
      address[compress + swaps - 1] = tmp;
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void serialize_ipv6(const std::uint16_t (&address)[8], std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Only a strictly longer run replaces the choice, so the first of two equal runs wins, and
    // longest starting at 1 keeps a single zero from being compressed. For 1,0,0,2,0,0,0,3 the run
    // at index 4 wins, giving "[1:0:0:2::3]".
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run already wrote its ':', so one more makes "::"; at index 0 both
      // colons are needed. Later zero pieces are skipped through ignore0, so 1,0,0,0,0,0,0,0
      // prints "[1::]".
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Writes lowercase hex with no leading zeros but at least one digit: 0x00ab prints "ab" and 0
    // prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- IPv4 ----------------------------------------------------------------------------------

constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser
// The IPv4 number parser; values above 2^32 saturate at kTooBig.
bool parse_ipv4_number(std::string_view input, std::uint64_t& value) {
  if (input.empty()) return false;
  unsigned radix = 10;
  // A "0x" or "0X" prefix selects hex, and a leading '0' with more characters selects octal. So
  // "0x7f" is 127 and "010" is 8, "09" fails because 9 is not below radix 8, and "0x" alone is 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return false;
      digit = c - '0';
      if (digit >= radix) return false;
    }
    // Values stop growing at kTooBig, which lies above any 32-bit address. Long digit strings
    // therefore cannot overflow and still fail the range checks in parse_ipv4.
    if (value < kTooBig) value = value * radix + digit;
    if (value > kTooBig) value = kTooBig;
  }
  return true;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // One trailing dot is ignored before the last label is taken, so "1.2.3.4." checks "4".
  // "example.com" ends in "com", which is neither all digits nor a number, so it stays a domain;
  // "foo.0x1" does end in a number.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
bool parse_ipv4(std::string_view input, std::uint32_t& address) {
  std::uint64_t numbers[4];
  int count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);  // one trailing empty part
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const auto part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // A fifth part fails before it is parsed. Each part may be decimal, octal or hex.
    if (count == 4) return false;  // too many parts
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // All parts but the last must fit in one byte. The last part fills the remaining bytes, so with
  // count parts it must be below 2^(8 * (5 - count)): below 2^32 alone, below 2^8 with four parts.
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    // Writes the most significant byte first, in decimal.
    out.append(std::to_string((address >> (8 * i)) & 0xFF));
    if (i != 0) out.push_back('.');
  }
}

// ---- Domains -------------------------------------------------------------------------------

const UIDNA* uts46() {
  // The instance is opened once, on first use, and shared by all callers. When opening fails, the
  // null result makes every non-ASCII domain fail in unicode_to_ascii.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that UTS 46 only reports with CheckHyphens or VerifyDnsLength, both false here.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// https://url.spec.whatwg.org/#concept-domain-to-ascii
// Unicode ToASCII of a non-ASCII domain (the domain parser with beStrict false).
bool unicode_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return false;
  char stack[256];
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto length = static_cast<std::int32_t>(domain.size());
  // The first try uses a 256-byte stack buffer. On U_BUFFER_OVERFLOW_ERROR the returned length is
  // the size needed, so status and info are reset and the call repeats into a string of exactly
  // that size.
  std::int32_t written =
      uidna_nameToASCII_UTF8(idna, domain.data(), length, stack, sizeof stack, &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    std::string big(static_cast<std::size_t>(written), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, big.data(), written, &info, &status);
    // Errors in kIgnoredIdnaErrors are masked out; any other reported error fails the domain, and
    // out is left untouched.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    big.resize(static_cast<std::size_t>(written));
    out.append(big);
    return true;
  }
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
  out.append(stack, static_cast<std::size_t>(written));
  return true;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
HostStatus parse_host_into(std::string_view input, bool is_opaque, std::string& out,
                           const char** reason) {
  // Records the reason when the caller asked for one and yields Failure.
  auto fail = [reason](const char* why) {
    if (reason != nullptr) *reason = why;
    return HostStatus::Failure;
  };
  if (!input.empty() && input.front() == '[') {
    // A bracketed host must end in ']'. The text between the brackets is parsed as IPv6 and
    // written back in compressed lowercase form.
    if (input.back() != ']' || input.size() < 2) return fail("IPv6-unclosed");
    std::uint16_t address[8];
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return fail("IPv6-invalid");
    serialize_ipv6(address, out);
    return HostStatus::Ok;
  }
  // https://url.spec.whatwg.org/#concept-opaque-host-parser
  if (is_opaque) {
    // Opaque hosts are only checked for forbidden code points and then C0-control percent-encoded,
    // with no lowercasing and no UTS 46 processing.
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) return fail("host-invalid-code-point");
    }
    append_percent_encoded(out, input, encode_table(EncodeSet::C0Control));
    return HostStatus::Ok;
  }

  // Percent-decode, then run the domain parser.
  std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when a '%' is present, so the common case reads the input in place
  // without a copy.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // A pure-ASCII domain is only lowercased. Anything else must be valid UTF-8 after decoding and
  // goes through UTS 46 ToASCII.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  // Output is appended after begin, so any text already in out is kept. Each failure after text
  // has been appended trims out back to begin.
  const std::size_t begin = out.size();
  if (ascii) {
    out.append(domain);
    for (std::size_t i = begin; i < out.size(); ++i) {
      out[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(out[i])));
    }
  } else {
    if (!is_valid_utf8(domain)) return fail("domain-invalid-code-point");
    if (!unicode_to_ascii(domain, out)) return fail("domain-to-ASCII");
  }
  const std::string_view result = std::string_view(out).substr(begin);
  if (result.empty()) return fail("domain-to-ASCII");
  for (char c : result) {
    // The check runs on the ASCII result, so it also catches code points produced by decoding or
    // mapping; a decoded "%2F", for example, gives '/'.
    if (is_forbidden_domain(static_cast<unsigned char>(c))) {
      out.resize(begin);
      return fail("domain-invalid-code-point");
    }
  }
  if (ends_in_a_number(result)) {
    std::uint32_t address;
    if (!parse_ipv4(result, address)) {
      out.resize(begin);
      return fail("IPv4-invalid");
    }
    out.resize(begin);
    serialize_ipv4(address, out);
  }
  return HostStatus::Ok;
}

}  // namespace url_detail

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  std::string out;
  const char* reason = "host-invalid";
  // Only a non-opaque host must be non-empty; an empty opaque host yields an empty string.
  if (!is_opaque && input.empty()) return make_error("invalid host: host-missing");
  std::string repaired;
  // Invalid UTF-8 in the input is replaced before parsing. Percent-decoded text is checked again
  // inside parse_host_into.
  if (!is_valid_utf8(input)) {
    repaired = utf8_lossy(input);
    input = repaired;
  }
  // Every failure path of parse_host_into sets reason, so the default only stands in for a failure
  // without one.
  if (url_detail::parse_host_into(input, is_opaque, out, &reason) != url_detail::HostStatus::Ok) {
    return make_error(std::string("invalid host: ") + reason);
  }
  return out;
}

}  // namespace web
