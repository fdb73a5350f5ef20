#include "src/navigation_policy.h"

#include <optional>
#include <string_view>

#include "platform/core/assets.h"

namespace {

bool same_origin(const web::Url& a, const web::Url& b) {
  return a.scheme() == b.scheme() && a.serialized_host() == b.serialized_host() &&
         web::url_port_or_default(a) == web::url_port_or_default(b);
}

}  // namespace

NavigationDecision navigation_policy(const web::Url& target, const AllowedOrigins& origins) {
  const std::string_view scheme = target.scheme();
  if (scheme != "http" && scheme != "https") return StayInWindow{};

  if (const auto& host = target.serialized_host()) {
    if (*host == platform::local_page_host || *host == platform::asset_host) return StayInWindow{};
  }

  for (const web::Url& entry : origins.urls) {
    if (same_origin(target, entry)) return StayInWindow{};
  }

  return OpenInBrowser{web::url_to_string(target)};
}
