// URL patterns: URLPatternInit processing, compiling the components and matching URLs.
#include "web/urlpattern.h"

#include "web/urlpattern/internal.h"

namespace web {

using namespace urlpattern_detail;

namespace {

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::optional<std::string> scalar(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return to_scalar_values(*s);
}

Result<UrlPatternInit> process_init(const UrlPatternInit& raw, InitType type,
                                    const std::optional<std::string>& preset) {
  UrlPatternInit init{scalar(raw.protocol), scalar(raw.username), scalar(raw.password),
                      scalar(raw.hostname), scalar(raw.port),     scalar(raw.pathname),
                      scalar(raw.search),   scalar(raw.hash),     scalar(raw.base_url)};
  UrlPatternInit result{preset, preset, preset, preset,      preset,
                        preset, preset, preset, std::nullopt};
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed.ok()) return make_error("invalid base URL '" + *init.base_url + "'");
    base_url = std::move(parsed.value());
    const Url& base = *base_url;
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
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (pattern) {
      result.protocol = std::move(stripped);
    } else {
      auto r = canonicalize_protocol(stripped);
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
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(*result.pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos)
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
    if (!pattern) {
      auto r = (is_special_scheme(protocol_string) || protocol_string.empty())
                   ? canonicalize_pathname(*result.pathname)
                   : canonicalize_opaque_pathname(*result.pathname);
      if (!r.ok()) return r.error();
      result.pathname = std::move(r.value());
    }
  }
  if (init.search) {
    std::string stripped = *init.search;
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

}  // namespace

const std::optional<std::string>* UrlPatternComponentResult::group(std::string_view name) const {
  for (const auto& [key, value] : groups) {
    if (key == name) return &value;
  }
  return nullptr;
}

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  auto init = parse_constructor_string(input);
  if (!init.ok()) return init.error();
  if (!base_url && !init->protocol) {
    return make_error("a relative URL pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return create(init.value(), options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  if (base_url) return make_error("a base URL cannot be given together with an init");
  return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed_result = process_init(init, InitType::Pattern, std::nullopt);
  if (!processed_result.ok()) return processed_result.error();
  UrlPatternInit& p = processed_result.value();
  for (auto* member : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                       &p.search, &p.hash}) {
    if (!*member) *member = "*";
  }
  if (is_special_scheme(*p.protocol)) {
    auto default_port = default_port_for_scheme(*p.protocol);
    if (default_port && *p.port == std::to_string(*default_port)) p.port = "";
  }

  UrlPattern pattern;
  auto compile = [](const std::string& input, EncodingCallback encode, const Options& opts,
                    Component& out) -> Result<void> {
    auto c = compile_component(input, encode, opts);
    if (!c.ok()) return c.error();
    out = std::move(c.value());
    return {};
  };
  if (auto r = compile(*p.protocol, canonicalize_protocol, kDefaultOptions, pattern.protocol_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.username, canonicalize_username, kDefaultOptions, pattern.username_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.password, canonicalize_password, kDefaultOptions, pattern.password_);
      !r.ok()) {
    return r.error();
  }
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
  if (auto r = compile(*p.hostname, hostname_callback, kHostnameOptions, pattern.hostname_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.port, canonicalize_port, kDefaultOptions, pattern.port_); !r.ok())
    return r.error();

  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  if (protocol_component_matches_special_scheme(pattern.protocol_)) {
    Options path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    if (auto r = compile(*p.pathname, canonicalize_pathname, path_options, pattern.pathname_);
        !r.ok()) {
      return r.error();
    }
  } else if (auto r = compile(*p.pathname, canonicalize_opaque_pathname, compile_options,
                              pattern.pathname_);
             !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.search, canonicalize_search, compile_options, pattern.search_); !r.ok())
    return r.error();
  if (auto r = compile(*p.hash, canonicalize_hash, compile_options, pattern.hash_); !r.ok())
    return r.error();
  return pattern;
}

bool UrlPattern::has_regexp_groups() const {
  for (const Component* c :
       {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_}) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

bool UrlPattern::matches(const Components& in) const {
  return protocol_.matches(in.protocol) && username_.matches(in.username) &&
         password_.matches(in.password) && hostname_.matches(in.hostname) &&
         port_.matches(in.port) && pathname_.matches(in.pathname) && search_.matches(in.search) &&
         hash_.matches(in.hash);
}

std::optional<UrlPatternResult> UrlPattern::match(const Components& in,
                                                  std::vector<UrlPatternInput> inputs) const {
  UrlPatternResult result;
  const std::pair<const Component*, const std::string*> parts[] = {
      {&protocol_, &in.protocol}, {&username_, &in.username}, {&password_, &in.password},
      {&hostname_, &in.hostname}, {&port_, &in.port},         {&pathname_, &in.pathname},
      {&search_, &in.search},     {&hash_, &in.hash}};
  UrlPatternComponentResult* outs[] = {&result.protocol, &result.username, &result.password,
                                       &result.hostname, &result.port,     &result.pathname,
                                       &result.search,   &result.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    auto r = parts[i].first->exec(*parts[i].second);
    if (!r) return std::nullopt;
    *outs[i] = std::move(*r);
  }
  result.inputs = std::move(inputs);
  return result;
}

// Components of a URL record, as the matcher sees them.
UrlPattern::Components UrlPattern::components_of(const Url& url) {
  return Components{url.scheme(),
                    url.username(),
                    url.password(),
                    url.serialized_host().value_or(""),
                    url.port_number() ? std::to_string(*url.port_number()) : std::string(),
                    url.pathname(),
                    url.query().value_or(""),
                    url.fragment().value_or("")};
}

bool UrlPattern::test(const Url& url) const {
  const Components c = components_of(url);
  return matches(c);
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  const Components c = components_of(url);
  return match(c, {url_to_string(url)});
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{std::string(input)};
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    if (!parsed.ok()) return std::optional<UrlPatternResult>();
    base = std::move(parsed.value());
    inputs.emplace_back(std::string(*base_url));
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url.ok()) return std::optional<UrlPatternResult>();
  const Components c = components_of(url.value());
  return match(c, std::move(inputs));
}

Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    if (!parsed.ok()) return false;
    base = std::move(parsed.value());
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url.ok()) return false;
  return test(url.value());
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInit& input, std::optional<std::string_view> base_url) const {
  if (base_url) return make_error("a base URL cannot be given together with an init");
  auto applied = process_init(input, InitType::Url, std::string());
  if (!applied.ok()) return std::optional<UrlPatternResult>();
  const UrlPatternInit& a = applied.value();
  Components c{*a.protocol, *a.username, *a.password, *a.hostname,
               *a.port,     *a.pathname, *a.search,   *a.hash};
  return match(c, {input});
}

Result<bool> UrlPattern::test(const UrlPatternInit& input,
                              std::optional<std::string_view> base_url) const {
  if (base_url) return make_error("a base URL cannot be given together with an init");
  auto applied = process_init(input, InitType::Url, std::string());
  if (!applied.ok()) return false;
  const UrlPatternInit& a = applied.value();
  return matches(Components{*a.protocol, *a.username, *a.password, *a.hostname, *a.port,
                            *a.pathname, *a.search, *a.hash});
}

}  // namespace web
