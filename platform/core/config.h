// The application's configuration record: identity, windows, security, build, bundle, plugins.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/window_fields.h"
#include "web/url.h"

namespace platform {

// The address a window opens.
struct WindowUrl {
  enum class Kind { External, AppPath, CustomProtocol };
  Kind kind = Kind::AppPath;
  std::optional<web::Url> url;  // External and CustomProtocol
  std::string path;             // AppPath, e.g. "error.html"

  static WindowUrl external(web::Url url) { return {Kind::External, std::move(url), {}}; }
  static WindowUrl app_path(std::string path) {
    return {Kind::AppPath, std::nullopt, std::move(path)};
  }
  static WindowUrl custom_protocol(web::Url url) {
    return {Kind::CustomProtocol, std::move(url), {}};
  }
  bool is_external() const { return kind == Kind::External; }
};

// Parses text as an absolute URL: http(s) → external, another scheme → custom protocol,
// no absolute URL → app path.
WindowUrl window_url_from_text(std::string_view text);

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
struct PreventOverflowMargin {
  std::int32_t width = 0, height = 0;
};
enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;  // "followsWindowActiveState", "active", "inactive"
  std::optional<double> radius;
  std::optional<Color> color;
};

using PreventOverflow = std::variant<bool, PreventOverflowMargin>;
using DataStoreIdentifier = std::array<std::uint8_t, 16>;

// One window of the configuration; member names are the definition's keys. Defaults are the
// platform's values for a key that a definition leaves out.
struct WindowDefinition {
#define QUARLO_DECLARE_WINDOW_FIELD(type, name, initial) type name = initial;
  QUARLO_WINDOW_FIELDS(QUARLO_DECLARE_WINDOW_FIELD)
#undef QUARLO_DECLARE_WINDOW_FIELD

  // The title of a window whose definition gives none.
  static constexpr const char* kDefaultTitle = "Quarlo Desktop";
};

WindowDefinition clone_window_definition(const WindowDefinition& definition);
WindowUrl clone_window_url(const WindowUrl& url);

// The security section; see platform/core/acl.h for the resolved permission table.
struct SecurityPolicy {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool asset_csp_modification_disabled = false;
  struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
  } asset_protocol;
  std::string pattern = "brownfield";
  std::vector<std::string> capabilities;  // capability references in force
  std::optional<std::map<std::string, std::string>> extra_headers;
};

struct BuildConfig {
  std::optional<std::string> runner;
  std::optional<web::Url> development_url;
  std::optional<std::string> page_directory;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  bool prune_unlisted_commands = false;
  std::vector<std::string> additional_watch_folders;
};

// Packaging settings; the program's own code reads none of them.
struct BundleConfig {
  bool active = true;
  std::string targets = "all";  // "all", or a list of installer kinds separated by ","
  bool create_updater_artifacts = false;
  bool use_local_tools_dir = false;
  std::vector<std::string> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> license_file;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::vector<std::string> resources;
  std::vector<std::string> file_associations;
  std::vector<std::string> external_bin;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::uint32_t android_min_sdk_version = 0;
  std::string rpm_release;
  std::map<std::string, std::string> appimage_files, deb_files, rpm_files, macos_files;
};

// A tray icon; this program has none.
struct TrayIconConfig {
  std::string icon_path;
  std::optional<std::string> id;
  std::optional<std::string> tooltip;
};

struct AppSection {
  std::vector<WindowDefinition> windows;
  SecurityPolicy security;
  std::optional<TrayIconConfig> tray_icon;
  bool macos_private_api = false;
  bool global_api_injection = false;
  bool gtk_application_id = false;
};

struct AppConfig {
  std::optional<std::string> schema_reference;
  std::optional<std::string> product_name;
  std::optional<std::string> executable_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildConfig build;
  BundleConfig bundle;
  nlohmann::json plugins = nlohmann::json::object();
};

}  // namespace platform
