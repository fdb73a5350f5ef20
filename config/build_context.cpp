/*
 * Turns the build-time constants of the generated namespace into the parts of the runtime context:
 * parsed addresses, the product record, the command permission table and the default window icon.
 * Every built-in text that must parse or compile (an address, the version, a JSON scope entry, a
 * label glob, a URL pattern) goes through a check that calls platform::fatal_stop on failure, so a
 * bad constant stops the process at start instead of leaving a partial table. build_app_context
 * runs the generated configuration setters, then build_product_info and build_command_acl, and
 * moves every part into one AppContext.
 */
#include <string>
#include <utility>

#include "config/app_context.h"
#include "icons/default_icon.h"
#include "platform/core/fatal.h"
#include "web/glob.h"

namespace config {
namespace generated {

// Callers get a URL with no failure case to handle: an address that does not parse ends in
// fatal_stop, with the parser's error text in the message.
web::Url built_in_url(std::string_view text) {
  auto url = web::Url::parse(text);
  if (!url)
    platform::fatal_stop("built-in address \"" + std::string(text) +
                         "\" does not parse: " + url.error_text());
  return std::move(*url);
}

platform::WindowUrl built_in_external_url(std::string_view text) {
  web::Url url = built_in_url(text);
  if (url.scheme() != "http" && url.scheme() != "https")
    platform::fatal_stop("built-in window address \"" + std::string(text) +
                         "\" is no http(s) address");
  return platform::WindowUrl::external(std::move(url));
}

}  // namespace generated

namespace {

// Copies each view into an owned string, keeping the generated order.
std::vector<std::string> texts(std::span<const std::string_view> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// An empty generated list gives nullopt, not an empty vector, so the Permission cannot tell
// "declared with no entries" from "not declared". Each text is parsed with exceptions off; a
// discarded value means invalid JSON and stops the process.
std::optional<std::vector<nlohmann::json>> scope_entries(
    std::span<const std::string_view> json_texts) {
  if (json_texts.empty()) return std::nullopt;
  std::vector<nlohmann::json> entries;
  for (std::string_view text : json_texts) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
      platform::fatal_stop("built-in scope entry does not parse: " + std::string(text));
    entries.push_back(std::move(value));
  }
  return entries;
}

web::LabelGlob compile_label_glob(std::string_view text) {
  auto glob = web::compile_glob(text);
  if (!glob)
    platform::fatal_stop("built-in label glob \"" + std::string(text) + "\": " + glob.error_text());
  return std::move(*glob);
}

// Width and height both come from kDefaultIconSize, matching the generated table's 32 × 32 pixels
// of 4 bytes each.
platform::RgbaImage default_window_icon() {
  platform::RgbaImage icon;
  icon.width = icons::kDefaultIconSize;
  icon.height = icons::kDefaultIconSize;
  icon.pixels = std::span<const std::uint8_t>(icons::default_icon_rgba);
  return icon;
}

}  // namespace

platform::ProductInfo build_product_info() {
  platform::ProductInfo info;
  info.name = std::string(generated::kProductName);
  // The version must parse as semver; the other fields are copied as given.
  auto version = web::parse_semver(generated::kVersion);
  if (!version)
    platform::fatal_stop("built-in version \"" + std::string(generated::kVersion) +
                         "\": " + version.error_text());
  info.version = std::move(*version);
  info.authors = generated::kAuthors;
  info.description = generated::kDescription;
  info.package_name = generated::kPackageName;
  return info;
}

// Two passes: first each manifest with its permissions keyed by identifier, then the allowed rows,
// whose grants get compiled globs and patterns. ordered_map_insert replaces an earlier entry under
// the same key, so a duplicate identifier, manifest key or command keeps the last one. This
// builder leaves acl.denied empty.
platform::CommandAcl build_command_acl() {
  platform::CommandAcl acl;
  for (const auto& data : generated::manifests()) {
    platform::CommandManifest manifest;
    manifest.key = std::string(data.key);
    if (data.has_default_permission)
      manifest.default_permission =
          platform::PermissionSet{"default", "", texts(data.default_members)};
    for (const auto& p : data.permissions) {
      platform::Permission permission;
      permission.identifier = std::string(p.identifier);
      permission.commands_allowed = texts(p.commands_allowed);
      permission.commands_denied = texts(p.commands_denied);
      permission.scope_allowed = scope_entries(p.scope_allowed);
      permission.scope_denied = scope_entries(p.scope_denied);
      // The key is copied before the permission is moved: both are by-value arguments whose order
      // of construction is unspecified, so moving from the permission could empty the key first.
      // The manifest key below is copied for the same reason.
      std::string identifier = permission.identifier;
      platform::ordered_map_insert(manifest.permissions, std::move(identifier),
                                   std::move(permission));
    }
    std::string key = manifest.key;
    platform::ordered_map_insert(acl.manifests, std::move(key), std::move(manifest));
  }
  for (const auto& row : generated::allowed_rows()) {
    std::vector<platform::CommandGrant> grants;
    for (const auto& data : row.grants) {
      platform::CommandGrant grant;
      for (std::string_view text : data.windows) grant.windows.push_back(compile_label_glob(text));
      for (std::string_view text : data.webviews)
        grant.webviews.push_back(compile_label_glob(text));
      // An empty remote string leaves the grant's context local, so it fits only local pages; a
      // non-empty one becomes a remote-origin pattern, and one that does not compile stops the
      // process.
      if (!data.remote.empty()) {
        auto pattern = platform::compile_url_pattern(data.remote);
        if (!pattern)
          platform::fatal_stop("built-in URL pattern \"" + std::string(data.remote) +
                               "\": " + pattern.error_text());
        grant.context = platform::GrantContext::remote_origin(std::move(*pattern));
      }
      grants.push_back(std::move(grant));
    }
    platform::ordered_map_insert(acl.allowed, std::string(row.command), std::move(grants));
  }
  acl.has_app_manifest = generated::kHasAppManifest;
  return acl;
}

// The asset table moves in, the icon is built from the generated pixels, and app_icon and
// plugin_scripts are explicitly reset, so the context never carries values for them from this
// builder.
platform::AppContext build_app_context(platform::AssetTable table) {
  platform::AppConfig app_config;
  generated::set_identity(app_config);
  generated::add_window_definitions(app_config);
  generated::set_security(app_config);
  generated::set_build(app_config);
  generated::set_bundle(app_config);
  generated::set_plugins(app_config);
  platform::AssetTable asset_table = std::move(table);
  platform::ProductInfo product_info = build_product_info();
  platform::CommandAcl command_acl = build_command_acl();

  platform::AppContext context;
  context.config = std::move(app_config);
  context.asset_table = std::move(asset_table);
  context.default_window_icon = default_window_icon();
  context.app_icon.reset();
  context.product_info = std::move(product_info);
  context.command_acl = std::move(command_acl);
  context.plugin_scripts.reset();
  return context;
}

}  // namespace config
