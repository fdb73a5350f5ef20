// The WHATWG URL Pattern Standard: compiling URL patterns and matching URLs against them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "web/result.h"
#include "web/url.h"
#include "web/urlpattern/matcher.h"
#include "web/urlpattern/regex.h"

namespace web {

// The URLPatternInit dictionary: a member that is absent is nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// What `test` and `exec` were given: a URL string or an init.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

// One component of a match: the component string that was matched and its groups, in the order
// of the pattern's group names; a group that did not take part in the match has no value.
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  // The group `name`; nullptr when the pattern has no such group.
  const std::optional<std::string>* group(std::string_view name) const;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// Splits a constructor string ("https://example.com/:path*") into its component patterns
// without canonicalizing them; components that the string does not give stay absent.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

// A compiled URL pattern. It does not change after `create`; `test` and `exec` may run on several
// threads at once.
class UrlPattern {
 public:
  // From a constructor string, resolved against `base_url` when given. Fails when the pattern is
  // invalid, or when it has no protocol and no base URL is given.
  static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url,
                                   UrlPatternOptions options = {});
  // From an init; components that it leaves absent (and that its base URL does not give) are "*".
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
  // From an init together with a separate base URL: always an error (the base URL belongs into the
  // init); present so that callers handling either kind of input need no special case.
  static Result<UrlPattern> create(const UrlPatternInit& init,
                                   std::optional<std::string_view> base_url,
                                   UrlPatternOptions options = {});

  bool test(const Url& url) const;
  // A URL string, parsed against `base_url` when given; an unparsable URL does not match.
  Result<bool> test(std::string_view input,
                    std::optional<std::string_view> base_url = std::nullopt) const;
  // An init; it is an error to give `base_url` as well. Components it leaves absent are empty.
  Result<bool> test(const UrlPatternInit& input,
                    std::optional<std::string_view> base_url = std::nullopt) const;

  std::optional<UrlPatternResult> exec(const Url& url) const;
  Result<std::optional<UrlPatternResult>> exec(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  Result<std::optional<UrlPatternResult>> exec(
      const UrlPatternInit& input, std::optional<std::string_view> base_url = std::nullopt) const;

  // The normalized pattern string of each component.
  const std::string& protocol() const { return protocol_.pattern; }
  const std::string& username() const { return username_.pattern; }
  const std::string& password() const { return password_.pattern; }
  const std::string& hostname() const { return hostname_.pattern; }
  const std::string& port() const { return port_.pattern; }
  const std::string& pathname() const { return pathname_.pattern; }
  const std::string& search() const { return search_.pattern; }
  const std::string& hash() const { return hash_.pattern; }

  // Whether any component uses a custom regular expression group.
  bool has_regexp_groups() const;

  // A compiled component; public so that the compiler in the implementation can build it.
  struct Component {
    std::string pattern;
    std::vector<std::string> group_names;
    // Per group: it is written "(<regexp>)?", so an empty capture means the group was skipped.
    std::vector<bool> empty_means_skipped;
    bool has_regexp_groups = false;
    // Fixed text (also empty) and a lone "*" match directly; other components without a custom
    // regexp part run on `parts`; only components with one need `regex`.
    enum class Shape { Regex, Parts, Exact, Anything } shape = Shape::Regex;
    UrlPatternRegex regex;    // a Regex component
    UrlPatternMatcher parts;  // a Parts component
    std::string exact;        // the text of an Exact component
    bool ignore_case = false;

    bool matches(const std::string& input) const;
    std::optional<UrlPatternComponentResult> exec(const std::string& input) const;
  };

 private:
  struct Components {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
  };
  static Components components_of(const Url& url);
  std::optional<UrlPatternResult> match(const Components& input,
                                        std::vector<UrlPatternInput> inputs) const;
  bool matches(const Components& input) const;

  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace web
