// URL patterns: compiling the components of a pattern and matching URLs against them.
#include "web/urlpattern.h"

#include "web/urlpattern/internal.h"

namespace web {

using namespace urlpattern_detail;

// Linear search over the groups; the first pair with a matching key wins, and nullptr means no
// group has that name.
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
  // A pattern string without a protocol is relative and can only be completed from a base URL.
  if (!base_url && !init->protocol) {
    return make_error("a relative URL pattern needs a base URL");
  }
  // The base URL travels inside the init, so the init overload below is reached without a separate
  // base.
  if (base_url) init->base_url = std::string(*base_url);
  return create(init.value(), options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  // An init carries its own base URL field, so a second one given alongside is refused.
  if (base_url) return make_error("a base URL cannot be given together with an init");
  return create(init, options);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed_result = process_init(init, InitType::Pattern, std::nullopt);
  if (!processed_result.ok()) return processed_result.error();
  UrlPatternInit& p = processed_result.value();
  // Members the init leaves unset become the wildcard "*", so an init with only a pathname still
  // matches any protocol, host and so on.
  for (auto* member : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                       &p.search, &p.hash}) {
    if (!*member) *member = "*";
  }
  // A port equal to the scheme's default is emptied: with protocol "http" and port "80" the port
  // pattern becomes empty.
  if (is_special_scheme(*p.protocol)) {
    auto default_port = default_port_for_scheme(*p.protocol);
    if (default_port && *p.port == std::to_string(*default_port)) p.port = "";
  }

  UrlPattern pattern;
  // Compiles one component into `out`, turning the component result into Result<void> so each call
  // below can return the first error.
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
  // A hostname pattern that hostname_pattern_is_ipv6 accepts is canonicalized with the IPv6
  // callback instead of the plain hostname one.
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
  if (auto r = compile(*p.hostname, hostname_callback, kHostnameOptions, pattern.hostname_);
      !r.ok()) {
    return r.error();
  }
  if (auto r = compile(*p.port, canonicalize_port, kDefaultOptions, pattern.port_); !r.ok())
    return r.error();

  // ignore_case reaches only pathname, search and hash; the five components above always use
  // kDefaultOptions or kHostnameOptions.
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  // The protocol must already be compiled: when protocol_component_matches_special_scheme accepts
  // it the pathname gets the pathname options and canonicalizer, otherwise it is compiled as
  // opaque.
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

// https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
bool UrlPattern::has_regexp_groups() const {
  // True as soon as any one of the eight components has regexp groups.
  for (const Component* c :
       {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_}) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

bool UrlPattern::matches(const Components& in) const {
  // Short-circuits at the first component that does not match and collects no groups, unlike
  // match.
  return protocol_.matches(in.protocol) && username_.matches(in.username) &&
         password_.matches(in.password) && hostname_.matches(in.hostname) &&
         port_.matches(in.port) && pathname_.matches(in.pathname) && search_.matches(in.search) &&
         hash_.matches(in.hash);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match
std::optional<UrlPatternResult> UrlPattern::match(const Components& in,
                                                  std::vector<UrlPatternInput> inputs) const {
  UrlPatternResult result;
  // `parts` and `outs` list the components in the same order, so index i pairs each component's
  // exec with its result slot.
  const std::pair<const Component*, const std::string*> parts[] = {
      {&protocol_, &in.protocol}, {&username_, &in.username}, {&password_, &in.password},
      {&hostname_, &in.hostname}, {&port_, &in.port},         {&pathname_, &in.pathname},
      {&search_, &in.search},     {&hash_, &in.hash}};
  UrlPatternComponentResult* outs[] = {&result.protocol, &result.username, &result.password,
                                       &result.hostname, &result.port,     &result.pathname,
                                       &result.search,   &result.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    auto r = parts[i].first->exec(*parts[i].second);
    // One failing component rejects the whole URL; results filled so far are dropped with
    // `result`.
    if (!r) return std::nullopt;
    *outs[i] = std::move(*r);
  }
  result.inputs = std::move(inputs);
  return result;
}

// Components of a URL record, as the matcher sees them.
UrlPattern::Components UrlPattern::components_of(const Url& url) {
  // Absent host, query and fragment become empty strings and the port its decimal text or empty,
  // so every component always has a string to match.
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
  // The recorded input is the URL serialized back to a string.
  return match(c, {url_to_string(url)});
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{std::string(input)};
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    // An unparsable base or input is not an error: the result holds no match, as a failed match
    // would.
    if (!parsed.ok()) return std::optional<UrlPatternResult>();
    base = std::move(parsed.value());
    // Inputs keep the order input, then base URL.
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
    // Parse failures of the base or of the input count as no match rather than an error.
    if (!parsed.ok()) return false;
    base = std::move(parsed.value());
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url.ok()) return false;
  return test(url.value());
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInit& input, std::optional<std::string_view> base_url) const {
  // The init overloads refuse a separate base URL with an error, while a failed processing of the
  // init only yields no match.
  if (base_url) return make_error("a base URL cannot be given together with an init");
  auto applied = process_init(input, InitType::Url, std::string());
  if (!applied.ok()) return std::optional<UrlPatternResult>();
  const UrlPatternInit& a = applied.value();
  // Built straight from the processed init's members, without the URL parsing done for string
  // input.
  Components c{*a.protocol, *a.username, *a.password, *a.hostname,
               *a.port,     *a.pathname, *a.search,   *a.hash};
  return match(c, {input});
}

Result<bool> UrlPattern::test(const UrlPatternInit& input,
                              std::optional<std::string_view> base_url) const {
  if (base_url) return make_error("a base URL cannot be given together with an init");
  // Processed the same way as in exec, but only the boolean result of matches is returned.
  auto applied = process_init(input, InitType::Url, std::string());
  if (!applied.ok()) return false;
  const UrlPatternInit& a = applied.value();
  return matches(Components{*a.protocol, *a.username, *a.password, *a.hostname, *a.port,
                            *a.pathname, *a.search, *a.hash});
}

}  // namespace web
