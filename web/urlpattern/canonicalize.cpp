// Canonicalization of component text, through the URL parser.
#include <cstdint>

#include "web/url.h"
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

namespace {

// https://urlpattern.spec.whatwg.org/#url-pattern-create-a-dummy-url
Url dummy_url() {
  // A special (https) URL whose path the pathname canonicalizer overwrites; should the fixed
  // string ever fail to parse, a default-constructed Url is returned, so this helper itself never
  // reports an error.
  auto url = Url::parse("https://dummy.invalid/");
  return url.ok() ? std::move(url.value()) : Url{};
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Result<std::string> canonicalize_protocol(std::string_view value) {
  // An empty protocol is returned as is, without consulting the URL parser.
  if (value.empty()) return std::string();
  auto url = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!url.ok()) return make_error("invalid protocol '" + std::string(value) + "'");
  return url->scheme();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Result<std::string> canonicalize_username(std::string_view value) {
  // Userinfo only needs percent-encoding, so this never fails; the password below uses the same
  // encode set.
  return percent_encode(value, EncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Result<std::string> canonicalize_password(std::string_view value) {
  return percent_encode(value, EncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
// The hostname state of the URL parser with a special URL and a state override.
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  // Tabs and newlines are removed before scanning, as the URL parser does with its input.
  const std::string input = strip_tab_and_newline(value);
  std::string buffer;
  bool inside_brackets = false;
  // Text is collected up to the first path, query or fragment delimiter, so "example.com/x" yields
  // "example.com"; a colon outside brackets is an error because a port cannot be set through the
  // hostname, while "[::1]" passes since its colons are inside brackets.
  for (char c : input) {
    if (c == ':' && !inside_brackets)
      return make_error("invalid hostname '" + std::string(value) + "'");
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer += c;
  }
  // Input that starts with a delimiter, such as "/x", leaves nothing to parse and is rejected.
  if (buffer.empty()) return make_error("invalid hostname '" + std::string(value) + "'");
  // Host parser failures are reported with the caller's original value, not the stripped buffer.
  auto host = parse_host(buffer, false);
  if (!host.ok()) return make_error("invalid hostname '" + std::string(value) + "'");
  return std::move(host.value());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  // Only hex digits, brackets and colons are allowed; uppercase letters are lowered by adding 32,
  // so "[::ABCD]" becomes "[::abcd]".
  std::string result;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return make_error("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
// The port state of the URL parser with a state override; `protocol` supplies the default port.
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string input = strip_tab_and_newline(value);
  // Leading digits are accumulated and scanning stops at the first non-digit, so "8080abc" gives
  // 8080; the range check after every digit stops at 65536 at the latest, long before the uint32
  // could overflow.
  std::uint32_t port = 0;
  std::size_t digits = 0;
  for (char c : input) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    ++digits;
    if (port > 65535) return make_error("port out of range '" + std::string(value) + "'");
  }
  // With no leading digit at all, such as "abc", there is no port to keep.
  if (digits == 0) return make_error("invalid port '" + std::string(value) + "'");
  // A port equal to the protocol's default port collapses to empty, e.g. "443" with "https" yields
  // "".
  if (protocol) {
    auto default_port = default_port_for_scheme(*protocol);
    if (default_port && *default_port == port) return std::string();
  }
  // Re-printing the number drops leading zeros: "0080" becomes "80".
  return std::to_string(port);
}

// Without a protocol there is no default port, so a valid port is only re-printed.
Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, std::nullopt);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A relative pattern such as "foo" gets the prefix "/-", making "/-foo", so the path setter sees
  // an absolute path; the two prefix characters are cut off again afterwards.
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url url = dummy_url();
  url_set_path(url, modified);
  std::string result = url.pathname();
  // Guarded by the size check so a result shorter than the prefix yields "" rather than a substr
  // past the end.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
// The opaque path state of the URL parser with a state override.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  std::string input = strip_tab_and_newline(value);
  // The opaque path state ends at the first "?" or "#", so anything after it is dropped.
  const std::size_t end = input.find_first_of("?#");
  const bool terminated = end != std::string::npos;
  if (terminated) input.resize(end);
  std::string result = percent_encode(input, EncodeSet::C0Control);
  // When the path was cut off, a trailing space is written as "%20", e.g. "a ?x" gives "a%20".
  if (terminated && !result.empty() && result.back() == ' ') {
    result.pop_back();
    result += "%20";
  }
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  // Search text uses the special-query encode set after stripping tabs and newlines.
  return percent_encode(strip_tab_and_newline(value), EncodeSet::SpecialQuery);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  // Hash text uses the fragment encode set after stripping tabs and newlines.
  return percent_encode(strip_tab_and_newline(value), EncodeSet::Fragment);
}

}  // namespace web::urlpattern_detail
