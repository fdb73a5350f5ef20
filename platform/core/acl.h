// The resolved permission table that the command channel consults for every page call, with the
// permission catalogues it carries. Plain data and plain functions: no backend type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarlo/result.h"
#include "web/glob.h"
#include "web/url.h"

namespace platform {

// A named allow or deny rule for commands, with optional scope entries.
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// A named list of permission identifiers in stored order; a member of another manifest carries
// that manifest's key and ":" in front ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

template <class V>
using OrderedMap = std::map<std::string, V, std::less<>>;  // keys in byte order

// One module's permission catalogue.
struct CommandManifest {
  std::string key;
  std::optional<PermissionSet> default_permission;
  OrderedMap<Permission> permissions;
  OrderedMap<PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Puts `value` under `key`; a value stored before under that key is given back.
template <class V>
std::optional<V> ordered_map_insert(OrderedMap<V>& map, std::string key, V value) {
  auto [it, inserted] = map.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  std::optional<V> previous(std::move(it->second));
  it->second = std::move(value);
  return previous;
}

// A remote origin given as a URL-pattern constructor string, compiled once. Immutable, so one
// compiled pattern is shared by reference among grants and threads.
class OriginPattern {
 public:
  struct Compiled;
  // The compiled components, for inspection.
  struct Components {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
  };

  OriginPattern(std::string text, std::unique_ptr<const Compiled> compiled);
  ~OriginPattern();
  OriginPattern(const OriginPattern&) = delete;
  OriginPattern& operator=(const OriginPattern&) = delete;

  // The constructor string, unchanged.
  const std::string& text() const { return text_; }
  // Whether every component of `url` matches the pattern's component.
  bool accepts(const web::Url& url) const;
  Components components() const;

 private:
  std::string text_;
  std::unique_ptr<const Compiled> compiled_;
};

// Compiles a constructor string without a base URL: a hostname without port gets the empty port
// (only the scheme's default port), a missing protocol is an error, an absent or empty search or
// hash and an absent, empty or "/" pathname become "*".
quarlo::Result<std::shared_ptr<const OriginPattern>> compile_url_pattern(
    std::string_view constructor_string);

// How the command channel sees the calling page.
struct PageOrigin {
  std::optional<web::Url> remote_url;  // none: one of the local pages

  static PageOrigin local() { return {}; }
  static PageOrigin remote(web::Url url) { return PageOrigin{std::move(url)}; }
  bool is_local() const { return !remote_url.has_value(); }
};

// Where a grant applies: local pages, or remote pages whose URL the pattern accepts.
struct GrantContext {
  std::shared_ptr<const OriginPattern> remote;  // null: local

  static GrantContext local() { return {}; }
  static GrantContext remote_origin(std::shared_ptr<const OriginPattern> pattern) {
    return GrantContext{std::move(pattern)};
  }
  bool is_local() const { return remote == nullptr; }
  bool accepts(const PageOrigin& origin) const;
};

// One grant of a command.
struct CommandGrant {
  GrantContext context;
  std::vector<web::LabelGlob> windows;
  std::vector<web::LabelGlob> webviews;
  std::optional<std::uint64_t> scope_key;

  // The context accepts the origin, and a web-view glob matches the web view's label or a window
  // glob the window's label.
  bool fits(std::string_view window_label, std::string_view webview_label,
            const PageOrigin& origin) const;
};

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The resolved table. Built once at start, read only afterwards.
struct CommandAcl {
  OrderedMap<CommandManifest> manifests;
  OrderedMap<std::vector<CommandGrant>> allowed;
  OrderedMap<std::vector<CommandGrant>> denied;  // consulted before `allowed`
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  OrderedMap<ResolvedScope> global_scopes;
  bool has_app_manifest = false;
};

// Commands of the platform's own modules and facilities carry this prefix.
inline constexpr std::string_view platform_command_prefix = "plugin:";

// The grants of `command` that fit the call, in stored order; none when a denying grant fits, no
// grant fits or the command has no row.
std::optional<std::vector<const CommandGrant*>> lookup_grants(const CommandAcl& acl,
                                                              std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const PageOrigin& origin);

// Whether the table decides the call: platform commands, remote pages, and the program's own
// commands from local pages when the program declares its own manifest.
bool is_governed_call(const CommandAcl& acl, std::string_view command, const PageOrigin& origin);

// "Command <name> not allowed by ACL".
std::string acl_refusal_text(std::string_view command);

// The check before a call may reach the command handler: the fitting grants (empty for a call that
// the table does not govern), or the refusal text.
quarlo::Result<std::vector<const CommandGrant*>> check_command_call(const CommandAcl& acl,
                                                                    std::string_view command,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const PageOrigin& origin);

}  // namespace platform
