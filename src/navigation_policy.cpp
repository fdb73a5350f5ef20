#include "src/navigation_policy.h"

#include <optional>
#include <string_view>

#include "platform/core/assets.h"

namespace shell {

namespace {

bool same_origin(const web::Url& a, const web::Url& b) {
  return a.scheme() == b.scheme() && a.serialized_host() == b.serialized_host() &&
         web::url_port_or_default(a) == web::url_port_or_default(b);
}

bool is_allowed_origin(const web::Url& url, const AllowedOrigins& origins) {
  for (const web::Url& entry : origins.urls) {
    if (same_origin(url, entry)) return true;
  }
  return false;
}

// A blob: address carries the origin of the document that made it (the URL its path names). It
// belongs in the window only when that document would: the web application or a local page.
bool blob_belongs_in_window(const web::Url& target, const AllowedOrigins& origins) {
  auto inner = web::Url::parse(target.pathname());
  if (!inner) return false;
  if (is_local_page_origin(*inner)) return true;
  const std::string_view scheme = inner->scheme();
  return (scheme == "http" || scheme == "https") && is_allowed_origin(*inner, origins);
}

}  // namespace

bool is_local_page_origin(const web::Url& url) {
  return url.scheme() == platform::local_page_scheme &&
         url.serialized_host() == platform::local_page_host && !url.port_number();
}

NavigationDecision navigation_policy(const web::Url& target, const AllowedOrigins& origins) {
  const std::string_view scheme = target.scheme();
  // A blob: document of another origin must not become the window's top document; its address
  // means nothing to a browser, so it is refused, not handed out.
  if (scheme == "blob") {
    if (blob_belongs_in_window(target, origins)) return StayInWindow{};
    return Refuse{};
  }
  // The local pages (local_page_scheme) and every other scheme but http and https stay. The
  // local hosts over http(s) are ordinary network addresses and follow the origin rule.
  if (scheme != "http" && scheme != "https") return StayInWindow{};

  if (is_allowed_origin(target, origins)) return StayInWindow{};

  return OpenInBrowser{web::url_to_string(target)};
}

}  // namespace shell
