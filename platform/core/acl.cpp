/*
 * Compiles URL-pattern origins and decides whether a page's command call may go on.
 * compile_url_pattern turns a constructor string into a shared OriginPattern, which grants hold
 * through GrantContext. check_command_call first asks is_governed_call whether the table applies
 * at all, then lookup_grants, which tries the denied row before the allowed row and tests each
 * grant with CommandGrant::fits. A grant fits only when its origin context matches and one of its
 * label globs matches.
 */
#include "platform/core/acl.h"

#include "web/urlpattern.h"

namespace platform {

// Defined here so that the header only forward-declares it and needs no web/urlpattern.h.
struct OriginPattern::Compiled {
  web::UrlPattern pattern;
};

OriginPattern::OriginPattern(std::string text, std::unique_ptr<const Compiled> compiled)
    : text_(std::move(text)), compiled_(std::move(compiled)) {}

OriginPattern::~OriginPattern() = default;

bool OriginPattern::accepts(const web::Url& url) const { return compiled_->pattern.test(url); }

OriginPattern::Components OriginPattern::components() const {
  const web::UrlPattern& p = compiled_->pattern;
  return Components{std::string(p.protocol()), std::string(p.username()), std::string(p.password()),
                    std::string(p.hostname()), std::string(p.port()),     std::string(p.pathname()),
                    std::string(p.search()),   std::string(p.hash())};
}

quarlo::Result<std::shared_ptr<const OriginPattern>> compile_url_pattern(
    std::string_view constructor_string) {
  auto parsed = web::parse_constructor_string(constructor_string);
  if (!parsed) return parsed.error();
  web::UrlPatternInit init = std::move(*parsed);
  if (init.hostname && !init.port) init.port = std::string();
  if (!init.protocol)
    return quarlo::make_error("URL pattern without protocol: " + std::string(constructor_string));
  const auto any_when_empty = [](auto& component, bool slash_too) {
    if (!component || component->empty() || (slash_too && *component == "/"))
      component = std::string("*");
  };
  any_when_empty(init.search, false);
  any_when_empty(init.hash, false);
  any_when_empty(init.pathname, true);
  auto pattern = web::UrlPattern::create(init);
  if (!pattern) return pattern.error();
  auto compiled =
      std::make_unique<const OriginPattern::Compiled>(OriginPattern::Compiled{std::move(*pattern)});
  return std::make_shared<const OriginPattern>(std::string(constructor_string),
                                               std::move(compiled));
}

// A local context accepts only local pages and a remote one only remote pages, so a local page
// never fits a remote grant and the reverse.
bool GrantContext::accepts(const PageOrigin& origin) const {
  if (is_local()) return origin.is_local();
  return !origin.is_local() && remote->accepts(*origin.remote_url);
}

// The origin is checked first; then a match in either glob list suffices, web views before
// windows. A grant with both lists empty never fits.
bool CommandGrant::fits(std::string_view window_label, std::string_view webview_label,
                        const PageOrigin& origin) const {
  if (!context.accepts(origin)) return false;
  for (const auto& glob : webviews)
    if (glob.matches(webview_label)) return true;
  for (const auto& glob : windows)
    if (glob.matches(window_label)) return true;
  return false;
}

std::optional<std::vector<const CommandGrant*>> lookup_grants(const CommandAcl& acl,
                                                              std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const PageOrigin& origin) {
  // Denial wins: any fitting denying grant refuses the call, even when an allowed grant would fit.
  if (auto denied = acl.denied.find(command); denied != acl.denied.end()) {
    for (const auto& grant : denied->second)
      if (grant.fits(window_label, webview_label, origin)) return std::nullopt;
  }
  const auto row = acl.allowed.find(command);
  if (row == acl.allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> fitting;
  for (const auto& grant : row->second)
    if (grant.fits(window_label, webview_label, origin)) fitting.push_back(&grant);
  // A row that exists but has no fitting grant also refuses, so a returned list is never empty.
  if (fitting.empty()) return std::nullopt;
  return fitting;
}

// For example, with has_app_manifest false a local page calling "open_file" is not governed, while
// "plugin:fs|read" from the same page, or any command from a remote page, is.
bool is_governed_call(const CommandAcl& acl, std::string_view command, const PageOrigin& origin) {
  return command.starts_with(platform_command_prefix) || !origin.is_local() || acl.has_app_manifest;
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

quarlo::Result<std::vector<const CommandGrant*>> check_command_call(const CommandAcl& acl,
                                                                    std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const PageOrigin& origin) {
  // An ungoverned call passes with an empty grant list; callers must not read the empty list as a
  // refusal.
  if (!is_governed_call(acl, command, origin)) return std::vector<const CommandGrant*>{};
  auto grants = lookup_grants(acl, command, window_label, webview_label, origin);
  if (!grants) return quarlo::make_error(acl_refusal_text(command));
  return std::move(*grants);
}

}  // namespace platform
