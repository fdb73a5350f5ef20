// Single components for tests, compiled as UrlPattern::create compiles them.
#include "web/urlpattern/testing.h"

#include "web/urlpattern/internal.h"

namespace web::urlpattern_testing {

Result<UrlPattern::Component> compile_component(std::string_view pattern, ComponentKind kind,
                                                bool ignore_case, bool force_regex) {
  using namespace urlpattern_detail;
  // Search is the fallback kind: it keeps the default options and the search canonicalizer unless
  // Pathname or Hostname pick their own below.
  Options options = kDefaultOptions;
  EncodingCallback encode = canonicalize_search;
  if (kind == ComponentKind::Pathname) {
    options = kPathnameOptions;
    encode = canonicalize_pathname;
  } else if (kind == ComponentKind::Hostname) {
    options = kHostnameOptions;
    encode = canonicalize_hostname;
  }
  // Set after the kind's options are chosen, so ignore_case applies to every kind here, hostname
  // included.
  options.ignore_case = ignore_case;
  return urlpattern_detail::compile_component(pattern, encode, options, force_regex);
}

}  // namespace web::urlpattern_testing
