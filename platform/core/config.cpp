/*
 * Maps window address text to a WindowUrl by whether it parses as an absolute URL and by its
 * scheme, and gives by-value copies of window URLs and definitions.
 */
#include "platform/core/config.h"

namespace platform {

WindowUrl window_url_from_text(std::string_view text) {
  auto url = web::Url::parse(text);
  if (!url) return WindowUrl::app_path(std::string(text));
  const std::string& scheme = url->scheme();
  if (scheme == "http" || scheme == "https") return WindowUrl::external(std::move(*url));
  return WindowUrl::custom_protocol(std::move(*url));
}

WindowUrl clone_window_url(const WindowUrl& url) { return url; }

WindowDefinition clone_window_definition(const WindowDefinition& definition) { return definition; }

}  // namespace platform
