// The WHATWG URL Standard: parser, serializer, getters and setters of the URL API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/result.h"

namespace web {

class Url {
 public:
  // The basic URL parser with an optional base; failure is a value.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The URL serializer (href) and the origin serialization ("null" for opaque origins).
  std::string href() const;
  std::string origin() const;

  // Getters of the URL API.
  std::string protocol() const;  // scheme followed by ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host, ":" and port when a port is set
  std::string hostname() const;  // serialized host, "" when there is none
  std::string port() const;      // decimal port, "" when there is none
  std::string pathname() const;
  std::string search() const;  // "?" and query, "" for a null or empty query
  std::string hash() const;    // "#" and fragment, "" for a null or empty fragment

  // Setters of the URL API; each returns false where the standard throws (href) or ignores input.
  bool set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // The record itself.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_host() const { return host_.has_value(); }
  // The serialized host (a domain, dotted IPv4, "[...]" IPv6, opaque or empty host).
  const std::optional<std::string>& serialized_host() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Replaces the query with `query` percent-encoded by the query state's rules (nullopt: null).
  // Unlike set_search, "" gives an empty (non-null) query and a leading "?" is kept as data; tabs
  // and newlines are dropped, as the parser drops them.
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment with `fragment` percent-encoded by the fragment state's rules (nullopt:
  // null).
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized form
  std::optional<std::uint16_t> port_;
  // The path: the opaque path itself, or each segment preceded by "/" (the path serialization).
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme: http 80, https 443, ws 80, wss 443, ftp 21.
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);
// The URL's explicit port, else the default port of its scheme, else none.
std::optional<std::uint16_t> url_port_or_default(const Url& url);
// The pathname setter of the standard.
void url_set_path(Url& url, std::string_view path);
// The query replaced (percent-encoded as the parser would) or removed with nullopt.
void url_set_query(Url& url, std::optional<std::string_view> query);
// The fragment replaced (percent-encoded as the parser would) or removed with nullopt.
void url_set_fragment(Url& url, std::optional<std::string_view> fragment);
// The complete serialization.
std::string url_to_string(const Url& url);

// Host parsing for other standards (URL Pattern canonicalization); `is_opaque` selects the
// opaque-host parser.
Result<std::string> parse_host(std::string_view input, bool is_opaque);
// Percent-encoding helpers shared with the URL Pattern code.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded
};
// UTF-8 percent-encodes `input` (ill-formed UTF-8 counts as U+FFFD) with `set`; FormUrlencoded
// encodes a space as "%20" too (no "+").
std::string percent_encode(std::string_view input, EncodeSet set);
// Percent-decodes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace web
