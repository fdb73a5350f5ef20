// URLPatternInit processing: the members of an init, completed from its base URL and either kept
// as patterns or canonicalized as URL components.
#include "web/url.h"
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

namespace {

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string process_base_url_string(std::string_view input, InitType type) {
  // For a URL init the base URL's components are copied unchanged; only a pattern init sends them
  // through escape_pattern_string before they become pattern text.
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_absolute_pathname(std::string_view input, InitType type) {
  // An empty pathname counts as relative, so a base URL's directory is still prepended to it.
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  // Pattern inits also treat "\/" and "{/" as absolute; the size test keeps a one-character input
  // such as "\" from being read past its end.
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Absence stays distinct from an empty string: a missing member remains nullopt, and only a
// present one goes through to_scalar_values.
std::optional<std::string> scalar(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return to_scalar_values(*s);
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
Result<UrlPatternInit> process_init(const UrlPatternInit& raw, InitType type,
                                    const std::optional<std::string>& preset) {
  // Every member, base_url included, is converted before use, so the base URL parse and every
  // later test see the converted text.
  UrlPatternInit init{scalar(raw.protocol), scalar(raw.username), scalar(raw.password),
                      scalar(raw.hostname), scalar(raw.port),     scalar(raw.pathname),
                      scalar(raw.search),   scalar(raw.hash),     scalar(raw.base_url)};
  // Each component starts as `preset`, which may itself be nullopt; base_url is never carried into
  // the result.
  UrlPatternInit result{preset, preset, preset, preset,      preset,
                        preset, preset, preset, std::nullopt};
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed.ok()) return make_error("invalid base URL '" + *init.base_url + "'");
    base_url = std::move(parsed.value());
    const Url& base = *base_url;
    // A base component is inherited only while no more specific init member is set, in the order
    // protocol, hostname, port, pathname, search, hash. For example, an init with only pathname
    // inherits protocol, hostname and port but keeps search and hash at `preset`. Username and
    // password are inherited for URL inits only.
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base.serialized_host().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      // A base URL without a port yields an explicit empty string rather than nullopt.
      result.port = base.port_number() ? std::to_string(*base.port_number()) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
  }
  const bool pattern = type == InitType::Pattern;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    // Only one trailing ":" is dropped, so "https:" and "https" give the same protocol, while
    // "https::" keeps one colon.
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (pattern) {
      result.protocol = std::move(stripped);
    } else {
      auto r = canonicalize_protocol(stripped);
      // A canonicalization error aborts the whole init, and the partly filled result is discarded.
      if (!r.ok()) return r.error();
      result.protocol = std::move(r.value());
    }
  }
  if (init.username) {
    if (pattern) {
      result.username = *init.username;
    } else {
      result.username = canonicalize_username(*init.username).value();
    }
  }
  if (init.password) {
    if (pattern) {
      result.password = *init.password;
    } else {
      result.password = canonicalize_password(*init.password).value();
    }
  }
  if (init.hostname) {
    if (pattern) {
      result.hostname = *init.hostname;
    } else {
      auto r = canonicalize_hostname(*init.hostname);
      if (!r.ok()) return r.error();
      result.hostname = std::move(r.value());
    }
  }
  // Read after protocol processing, so port and pathname canonicalization see the init's own
  // protocol or the one inherited from the base URL.
  const std::string protocol_string = result.protocol.value_or("");
  if (init.port) {
    if (pattern) {
      result.port = *init.port;
    } else {
      auto r = canonicalize_port_for(*init.port, protocol_string);
      if (!r.ok()) return r.error();
      result.port = std::move(r.value());
    }
  }
  if (init.pathname) {
    result.pathname = *init.pathname;
    // A relative pathname is resolved against the directory of the base path: base "/a/b" with
    // pathname "c" gives "/a/c". A base path with no "/" leaves the pathname as given, and
    // opaque-path bases are never combined. For patterns, the escaped base path is what gets
    // prepended.
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(*result.pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos)
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
    if (!pattern) {
      // Special schemes and an empty protocol get hierarchical pathname canonicalization; any
      // other scheme has its pathname canonicalized as opaque.
      auto r = (is_special_scheme(protocol_string) || protocol_string.empty())
                   ? canonicalize_pathname(*result.pathname)
                   : canonicalize_opaque_pathname(*result.pathname);
      if (!r.ok()) return r.error();
      result.pathname = std::move(r.value());
    }
  }
  if (init.search) {
    std::string stripped = *init.search;
    // One leading "?" is stripped here, and one "#" for hash below, mirroring the ":" handling of
    // protocol.
    if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
    if (pattern) {
      result.search = std::move(stripped);
    } else {
      result.search = canonicalize_search(stripped).value();
    }
  }
  if (init.hash) {
    std::string stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
    if (pattern) {
      result.hash = std::move(stripped);
    } else {
      result.hash = canonicalize_hash(stripped).value();
    }
  }
  return result;
}

}  // namespace web::urlpattern_detail
