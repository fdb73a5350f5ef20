// The basic URL parser (one pass over the input, state overrides for the setters), the URL
// serializer, origins, and the getters and setters of the URL API.
#include "web/url.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/url_internal.h"
#include "web/utf8.h"

namespace web {

using namespace url_detail;

namespace {

// The parser states plus None, which marks a fresh parse; any other value passed to run is the
// state override that the setters use.
enum class State : unsigned char {
  None,  // no state override
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view s) {
  // Checking the length first rejects most schemes with one compare; callers pass the scheme
  // already lowercased.
  switch (s.size()) {
    case 2:
      return s == "ws";
    case 3:
      return s == "wss" || s == "ftp";
    case 4:
      return s == "http" || s == "file";
    case 5:
      return s == "https";
    default:
      return false;
  }
}

constexpr bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
constexpr bool is_tab_or_newline(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Trims C0 controls and spaces (when `trim`), removes tabs and newlines, and replaces ill-formed
// UTF-8. Returns a view of `input` itself when nothing needs to change.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
  // Only a fresh parse trims leading and trailing C0 controls and spaces; setters pass trim false.
  if (trim) {
    std::size_t b = 0, e = input.size();
    while (b < e && is_c0_or_space(static_cast<unsigned char>(input[b]))) ++b;
    while (e > b && is_c0_or_space(static_cast<unsigned char>(input[e - 1]))) --e;
    input = input.substr(b, e - b);
  }
  // Common case first: nothing below U+000E and nothing beyond ASCII.
  std::size_t i = 0;
  // Bytes from 0x0E to 0x7F never need a change (tab, LF and CR are all below 0x0E), so input made
  // only of them is returned as is, with no copy.
  while (i < input.size()) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c < 0x0E || c >= 0x80) break;
    ++i;
  }
  if (i == input.size()) return input;
  bool strip = false, non_ascii = false;
  // From the first byte outside that range on, records whether any tab or newline must be stripped
  // and whether any non-ASCII byte needs a UTF-8 check.
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    strip |= is_tab_or_newline(c);
    non_ascii |= c >= 0x80;
  }
  // Still a view of input when nothing is stripped and any non-ASCII text is valid UTF-8;
  // otherwise the result lives in storage, which the caller must keep alive while it uses the
  // view.
  if (!strip && (!non_ascii || is_valid_utf8(input))) return input;
  if (strip) {
    storage.reserve(input.size());
    for (char ch : input) {
      if (!is_tab_or_newline(static_cast<unsigned char>(ch))) storage.push_back(ch);
    }
  } else {
    storage.assign(input);
  }
  // The UTF-8 check repeats on the copy because stripping may have run without it; the lossy
  // conversion touches only storage.
  if (non_ascii && !is_valid_utf8(storage)) storage = utf8_lossy(storage);
  return storage;
}

constexpr bool is_scheme_char(unsigned char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

// Ends the authority and host states (besides ":" for the host).
constexpr bool is_authority_delimiter(unsigned char c, bool special) {
  return c == '@' || c == '/' || c == '?' || c == '#' || (special && c == '\\');
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  // "c:/x", "C|" and "c:?q" start with a drive letter; "c:x" does not, since the third character
  // must be '/', '\\', '?' or '#'.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only the first argument is folded, so the second must already be lowercase: iequals("%2E",
// "%2e") holds.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The first segment of a list path ("" when the path is empty).
std::string_view first_segment(std::string_view path) {
  // The path is stored serialized with a '/' before each segment, so the first segment runs from
  // index 1 to the next '/': "/c:/x" gives "c:".
  if (path.empty()) return {};
  const auto end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Writes the decimal digits in reverse into five bytes, enough for 65535, then appends them in
// order; the do loop runs at least once, so 0 yields "0".
void append_port(std::string& out, std::uint16_t port) {
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + port % 10);
    port = static_cast<std::uint16_t>(port / 10);
  } while (port != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

class UrlParser {
 public:
  enum class Status { Ok, Failure };

  // https://url.spec.whatwg.org/#concept-basic-url-parser
  // The basic URL parser on `raw`: with `override_state` None a fresh parse into the empty `url`,
  // otherwise the state-override form that modifies `url` in place.
  static Status run(std::string_view raw, const Url* base, Url& url, State override_state,
                    const char** reason);

  // https://url.spec.whatwg.org/#pop-a-urls-path
  static void shorten(Url& url) {
    // Popping the last segment of the serialized path means cutting at its last '/': "/a/b"
    // becomes "/a" and "/a" becomes "". A file URL whose only segment is a normalized drive letter
    // such as "/c:" keeps it.
    std::string& path = url.path_;
    if (url.scheme_ == "file" && !path.empty() && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(first_segment(path))) {
      return;
    }
    const auto last = path.rfind('/');
    if (last != std::string::npos) path.resize(last);
  }
};

UrlParser::Status UrlParser::run(std::string_view raw, const Url* base, Url& url,
                                 State override_state, const char** reason) {
  std::string storage;
  const bool has_override = override_state != State::None;
  // The view may point into storage, which lives for the whole call.
  const std::string_view in = prepare_input(raw, !has_override, storage);
  // reason is optional; every setter passes nullptr, and a fresh parse reports the text through
  // Url::parse.
  auto fail = [reason](const char* why) {
    if (reason != nullptr) *reason = why;
    return Status::Failure;
  };

  State state = has_override ? override_state : State::SchemeStart;
  // special tracks the current scheme and is reassigned wherever the scheme changes, since many
  // states branch on it.
  bool special = is_special_scheme(url.scheme_);
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The buffer is always a run of the input, in[buf, p), or empty when buf < 0. The path state
  // writes its buffer straight into the URL's path instead, from seg (the segment's "/") on.
  std::ptrdiff_t buf = -1;
  // Whether the path state has already written the current segment's '/', and seg is that '/''s
  // index in path_.
  bool seg_open = false;
  std::size_t seg = 0;
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  constexpr int kEof = -1;

  // The run from buf up to but excluding p, or empty when buf is negative.
  auto buffer = [&](std::ptrdiff_t p) -> std::string_view {
    return buf < 0 ? std::string_view()
                   : in.substr(static_cast<std::size_t>(buf), static_cast<std::size_t>(p - buf));
  };
  auto includes_credentials = [&url] { return !url.username_.empty() || !url.password_.empty(); };
  auto open_segment = [&] {
    if (!seg_open) {
      seg = url.path_.size();
      url.path_.push_back('/');
      seg_open = true;
    }
  };

  auto at = [&in](std::ptrdiff_t i) {
    return static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  };

  // The loop goes one past the end so that c is kEof once. A state that leaves p one back makes
  // the next ++p revisit the same code point, and a state that consumes a run leaves p on the
  // run's last code point.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : kEof;
    auto remaining_starts_with = [&](char ch) {
      return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == ch;
    };

    switch (state) {
      case State::None:
        return fail("internal");

      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buf = p;
          state = State::Scheme;
        } else if (!has_override) {
          state = State::NoScheme;
          // No letter: the same code point is reparsed in the no-scheme state.
          --p;
        } else {
          return fail("scheme-invalid");
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        // Jumps to the end of the scheme-character run in one step rather than one iteration per
        // character.
        if (c != kEof && is_scheme_char(static_cast<unsigned char>(c))) {
          while (p + 1 < n && is_scheme_char(at(p + 1))) ++p;  // the rest of the run
        } else if (c == ':') {
          std::string scheme(buffer(p));
          for (char& ch : scheme)
            ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
          const bool buffer_special = is_special_scheme(scheme);
          // Under an override the scheme change is refused, returning Ok with the URL unchanged,
          // when it would switch between special and non-special, give file a URL that has
          // credentials or a port, or change a file URL whose host is empty.
          if (has_override) {
            if (special != buffer_special) return Status::Ok;
            if ((includes_credentials() || url.port_) && scheme == "file") return Status::Ok;
            if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return Status::Ok;
          }
          url.scheme_ = std::move(scheme);
          special = buffer_special;
          if (has_override) {
            if (url.port_ && url.port_ == default_port_for_scheme(url.scheme_)) url.port_.reset();
            return Status::Ok;
          }
          buf = -1;
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // Anything else after the scheme, as in "mailto:x", makes an opaque path.
            url.path_.clear();
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else if (!has_override) {
          buf = -1;
          state = State::NoScheme;
          // Not a scheme after all: the whole input restarts as scheme-less, since p becomes 0
          // after the loop's ++p.
          p = -1;
        } else {
          return fail("scheme-invalid");
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        // A relative input needs a base, and a base with an opaque path accepts only a
        // fragment-only input such as "#x".
        if (base == nullptr || (base->opaque_path_ && c != '#')) {
          return fail("missing-scheme-non-relative-URL");
        } else if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        // Any input other than a slash copies the base's fields. "?q" keeps the base path and
        // replaces only the query, "#f" keeps the query too, and other text drops the base's query
        // and last segment before the path is parsed.
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten(url);
            state = State::Path;
            --p;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        if (c == '@') {
          const auto& userinfo = encode_table(EncodeSet::Userinfo);
          // A second '@' means the earlier one belonged to the userinfo, so it is kept as "%40" in
          // whichever field is being filled.
          if (at_sign_seen) (password_token_seen ? url.password_ : url.username_).append("%40");
          at_sign_seen = true;
          // The buffered text splits at its first ':' into username and password, and later chunks
          // go whole into the password: "a:b@c@host" gives username "a" and password "b%40c".
          std::string_view text = buffer(p);
          if (!password_token_seen) {
            const auto colon = text.find(':');
            append_percent_encoded(url.username_, text.substr(0, colon), userinfo);
            if (colon != std::string_view::npos) {
              password_token_seen = true;
              text.remove_prefix(colon + 1);
            } else {
              text = {};
            }
          }
          append_percent_encoded(url.password_, text, userinfo);
          buf = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer(p).empty()) return fail("host-missing");
          // Rewinds to the start of the buffered text (after the last '@', or the whole authority
          // when there was none), or onto this delimiter when nothing was buffered, so the host
          // state reads it again.
          p = (buf < 0 ? p : buf) - 1;
          buf = -1;
          state = State::Host;
        } else {
          if (buf < 0) buf = p;
          while (p + 1 < n && !is_authority_delimiter(at(p + 1), special)) ++p;
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      // https://url.spec.whatwg.org/#hostname-state
      case State::Host:
      case State::Hostname:
        // For file URLs a setter's host goes through the file-host rules instead.
        if (has_override && url.scheme_ == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer(p).empty()) return fail("host-missing");
          // The hostname setter refuses a value carrying a port.
          if (override_state == State::Hostname) return fail("hostname-port");
          std::string host;
          // reason is passed on to parse_host_into, so a failure returns Failure directly without
          // calling fail.
          if (parse_host_into(buffer(p), !special, host, reason) != HostStatus::Ok) {
            return Status::Failure;
          }
          url.host_ = std::move(host);
          buf = -1;
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Steps back so the path start state reparses the delimiter, which is why the host text
          // is buffer(p + 1).
          --p;
          const std::string_view text = buffer(p + 1);
          if (special && text.empty()) return fail("host-missing");
          // An override may not empty the host of a URL that has credentials or a port.
          if (has_override && text.empty() && (includes_credentials() || url.port_)) {
            return fail("host-missing");
          }
          std::string host;
          if (parse_host_into(text, !special, host, reason) != HostStatus::Ok) {
            return Status::Failure;
          }
          url.host_ = std::move(host);
          buf = -1;
          state = State::PathStart;
          if (has_override) return Status::Ok;
        } else {
          if (buf < 0) buf = p;
          // Scans to the next delimiter in one pass, tracking brackets so that a ':' inside
          // "[...]" does not stop the scan.
          for (unsigned char ch = static_cast<unsigned char>(c);;) {
            if (ch == '[') inside_brackets = true;
            if (ch == ']') inside_brackets = false;
            if (p + 1 >= n) break;
            ch = at(p + 1);
            if (is_authority_delimiter(ch, special) || (ch == ':' && !inside_brackets)) break;
            ++p;
          }
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          if (buf < 0) buf = p;
          while (p + 1 < n && is_ascii_digit(at(p + 1))) ++p;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   has_override) {
          // The value is checked against 65535 after each digit, so "99999" fails at its fifth
          // digit and the sum never overflows; leading zeros are allowed, so "080" reads 80.
          const std::string_view digits = buffer(p);
          if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char d : digits) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail("port-out-of-range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port_for_scheme(url.scheme_) == value) {
              url.port_.reset();
            } else {
              url.port_ = value;
            }
            buf = -1;
            if (has_override) return Status::Ok;
          }
          // Under an override, any character ends the port: "8080abc" sets 8080 above, while a
          // value with no leading digit fails here.
          if (has_override) return fail("port-invalid");
          state = State::PathStart;
          --p;
        } else {
          return fail("port-invalid");
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        // Every branch starts from a file URL with an empty host.
        url.scheme_ = "file";
        special = true;
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.opaque_path_ = false;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A relative input that starts with a drive letter replaces the whole base path
            // instead of dropping only its last segment.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten(url);
            } else {
              url.path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            const std::string_view base_first = first_segment(base->path_);
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path_.push_back('/');
              url.path_.append(base_first);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view text = buffer(p);
          --p;
          if (!has_override && is_windows_drive_letter(text)) {
            // The buffer becomes the path's first segment.
            open_segment();
            url.path_.append(text);
            buf = -1;
            state = State::Path;
          } else if (text.empty()) {
            url.host_.emplace();
            if (has_override) return Status::Ok;
            state = State::PathStart;
          } else {
            std::string host;
            if (parse_host_into(text, !special, host, reason) != HostStatus::Ok) {
              return Status::Failure;
            }
            // "localhost" as a file host becomes the empty host.
            if (host == "localhost") host.clear();
            url.host_ = std::move(host);
            if (has_override) return Status::Ok;
            buf = -1;
            state = State::PathStart;
          }
        } else if (buf < 0) {
          buf = p;
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        // A leading '/' (or '\\' for special schemes) is consumed here; otherwise the path state
        // would open an extra empty segment for it, giving "//x".
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (!has_override && c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (has_override && !url.host_) {
          url.path_.push_back('/');
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        // A segment ends at '/', a backslash in special URLs, the end of input, or, on a fresh
        // parse, '?' or '#'; its text is already in path_ after seg and is checked in place.
        if (c == kEof || slash || (!has_override && (c == '?' || c == '#'))) {
          open_segment();
          const std::string_view segment = std::string_view(url.path_).substr(seg + 1);
          // ".." drops this segment and the one before it, and at a non-slash end a '/' is put
          // back: "/a/b/.." yields "/a/".
          if (is_double_dot(segment)) {
            url.path_.resize(seg);
            shorten(url);
            if (!slash) url.path_.push_back('/');
          } else if (is_single_dot(segment)) {
            url.path_.resize(seg);
            if (!slash) url.path_.push_back('/');
          } else if (url.scheme_ == "file" && seg == 0 && is_windows_drive_letter(segment)) {
            // The first segment of a file path turns "c|" into "c:"; seg + 2 is the second
            // character after the segment's '/'.
            url.path_[seg + 2] = ':';
          }
          // A later code point opens a new segment, so a trailing '/' gives an empty last segment
          // at the end of input, as in "/a/".
          seg_open = false;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // The run of code points up to the next delimiter goes into the segment at once.
          open_segment();
          std::ptrdiff_t end = p + 1;
          while (end < n) {
            const unsigned char ch = at(end);
            if (ch == '/' || (special && ch == '\\') ||
                (!has_override && (ch == '?' || ch == '#'))) {
              break;
            }
            ++end;
          }
          // Each run is encoded with the path set in one call, and the dot checks above see the
          // encoded text, which is why "%2e" forms are matched too.
          append_percent_encoded(
              url.path_, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
              encode_table(EncodeSet::Path));
          p = end - 1;
        }
        break;
      }

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before '?' or '#' is written as "%20"; any other space stays literal.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url.path_.append("%20");
          } else {
            url.path_.push_back(' ');
          }
        } else if (c != kEof) {
          std::ptrdiff_t end = p + 1;
          while (end < n && at(end) != '?' && at(end) != '#' && at(end) != ' ') ++end;
          append_percent_encoded(
              url.path_, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
              encode_table(EncodeSet::C0Control));
          p = end - 1;
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::Query: {
        // The whole run up to "#" (or the end) at once.
        std::size_t end = in.size();
        // Under an override the whole value is query text, '#' included; on a fresh parse the
        // query stops at the first '#'.
        if (!has_override) end = std::min(in.find('#', static_cast<std::size_t>(p)), end);
        const auto& table = encode_table(special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        if (!url.query_) url.query_.emplace();
        append_percent_encoded(
            *url.query_, in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
            table);
        p = static_cast<std::ptrdiff_t>(end);
        // p now sits on the '#', so the next iteration starts the fragment just after it.
        if (p < n) {
          url.fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        if (!url.fragment_) url.fragment_.emplace();
        // The fragment takes all remaining input in one call, which also ends the loop.
        append_percent_encoded(*url.fragment_, in.substr(static_cast<std::size_t>(p)),
                               encode_table(EncodeSet::Fragment));
        p = n;
        break;
    }
    if (p >= n) break;
  }
  return Status::Ok;
}

// ---- Url -------------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  // Used when a failing state does not set a reason of its own.
  const char* reason = "invalid";
  if (UrlParser::run(input, base, url, State::None, &reason) != UrlParser::Status::Ok) {
    return make_error(std::string("invalid URL: ") + reason);
  }
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // An unparsable base is reported as such, and the input is not parsed.
  auto parsed_base = parse(base);
  if (!parsed_base) return make_error("invalid base URL: " + parsed_base.error_text());
  return parse(input, &parsed_base.value());
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + 3 + username_.size() + password_.size() + 2 +
              (host_ ? host_->size() : 0) + 6 + path_.size() + 2 + (query_ ? query_->size() : 0) +
              (fragment_ ? fragment_->size() : 0));
  out.append(scheme_);
  out.push_back(':');
  if (host_) {
    out.append("//");
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) {
        out.push_back(':');
        out.append(password_);
      }
      out.push_back('@');
    }
    out.append(*host_);
    if (port_) {
      out.push_back(':');
      append_port(out, *port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    out.append("/.");
  }
  out.append(path_);
  if (query_) {
    out.push_back('?');
    out.append(*query_);
  }
  if (fragment_) {
    out.push_back('#');
    out.append(*fragment_);
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL takes the origin of the URL in its path, but only when that URL is http or https;
    // anything else is "null".
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // file URLs and non-special schemes have opaque origins, serialized as "null".
  if (!is_special() || scheme_ == "file") return "null";
  std::string out = scheme_;
  out.append("://");
  if (host_) out.append(*host_);
  if (port_) {
    out.push_back(':');
    append_port(out, *port_);
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }

std::string Url::host() const {
  if (!host_) return {};
  std::string out = *host_;
  if (port_) {
    out.push_back(':');
    append_port(out, *port_);
  }
  return out;
}

std::string Url::hostname() const { return host_ ? *host_ : std::string(); }

std::string Url::port() const {
  std::string out;
  if (port_) append_port(out, *port_);
  return out;
}

std::string Url::pathname() const { return path_; }

std::string Url::search() const {
  // No query and an empty query both give "", so the getter never returns a lone '?'.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

// https://url.spec.whatwg.org/#dom-url-href
bool Url::set_href(std::string_view value) {
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(parsed.value());
  return true;
}

// https://url.spec.whatwg.org/#dom-url-protocol
void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The appended ':' drives the scheme state into its ':' branch; text after the first ':', as in
  // "https:x", is never read.
  input.push_back(':');
  (void)UrlParser::run(input, nullptr, *this, State::SchemeStart, nullptr);
}

namespace {
bool cannot_have_username_password_port(const Url& url) {
  // URLs with a missing or empty host, and file URLs, cannot hold credentials or a port, so these
  // setters return without change.
  return !url.serialized_host() || url.serialized_host()->empty() || url.scheme() == "file";
}
}  // namespace

// https://url.spec.whatwg.org/#set-the-username
void Url::set_username(std::string_view value) {
  if (cannot_have_username_password_port(*this)) return;
  username_ = percent_encode(value, EncodeSet::Userinfo);
}

// https://url.spec.whatwg.org/#set-the-password
void Url::set_password(std::string_view value) {
  if (cannot_have_username_password_port(*this)) return;
  password_ = percent_encode(value, EncodeSet::Userinfo);
}

// https://url.spec.whatwg.org/#dom-url-host
void Url::set_host(std::string_view value) {
  // URLs with an opaque path ignore the host and hostname setters.
  if (opaque_path_) return;
  (void)UrlParser::run(value, nullptr, *this, State::Host, nullptr);
}

// https://url.spec.whatwg.org/#dom-url-hostname
void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  (void)UrlParser::run(value, nullptr, *this, State::Hostname, nullptr);
}

// https://url.spec.whatwg.org/#dom-url-port
void Url::set_port(std::string_view value) {
  if (cannot_have_username_password_port(*this)) return;
  if (value.empty()) {
    port_.reset();
    return;
  }
  (void)UrlParser::run(value, nullptr, *this, State::Port, nullptr);
}

// https://url.spec.whatwg.org/#dom-url-pathname
void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // Cleared first because the path state appends segments to path_.
  path_.clear();
  (void)UrlParser::run(value, nullptr, *this, State::PathStart, nullptr);
}

// https://url.spec.whatwg.org/#dom-url-search
void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return;
  }
  // One leading '?' is dropped, and the query is set before the run, so set_search("?") leaves a
  // present but empty query that search() reports as "".
  if (value.front() == '?') value.remove_prefix(1);
  query_.emplace();
  (void)UrlParser::run(value, nullptr, *this, State::Query, nullptr);
}

// https://url.spec.whatwg.org/#dom-url-hash
void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  fragment_.emplace();
  (void)UrlParser::run(value, nullptr, *this, State::Fragment, nullptr);
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    return;
  }
  query_.emplace();
  (void)UrlParser::run(*query, nullptr, *this, State::Query, nullptr);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    return;
  }
  fragment_.emplace();
  (void)UrlParser::run(*fragment, nullptr, *this, State::Fragment, nullptr);
}

// ---- Free functions ----------------------------------------------------------------------------

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
  // Only these five schemes have defaults; file and all other schemes have none.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> url_port_or_default(const Url& url) {
  // An explicit port wins; otherwise the scheme's default is used, which may also be absent.
  if (url.port_number()) return url.port_number();
  return default_port_for_scheme(url.scheme());
}

void url_set_path(Url& url, std::string_view path) { url.set_pathname(path); }

void url_set_query(Url& url, std::optional<std::string_view> query) { url.set_query(query); }

void url_set_fragment(Url& url, std::optional<std::string_view> fragment) {
  url.set_fragment(fragment);
}

std::string url_to_string(const Url& url) { return url.href(); }

}  // namespace web
