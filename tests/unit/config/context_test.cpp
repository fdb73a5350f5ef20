/*
 * Builds the application context once with an empty asset table and checks the generated
 * configuration: identity, the single main window, security, build and bundle settings, plugin
 * settings, product info and the default icon. The window test compares every field named by
 * QUARLO_WINDOW_FIELDS against a default definition carrying the program's own values, using
 * same() overloads for types that lack operator==. One test shows the values of a definition that
 * leaves keys out. The last test shows that a handed-in asset table reaches the context without
 * its entries being copied.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "config/app_context.h"
#include "icons/default_icon.h"

namespace {

// Field equality for the types of a window definition that define none.
bool same(const platform::WindowUrl& a, const platform::WindowUrl& b) {
  return a.kind == b.kind && a.url == b.url && a.path == b.path;
}
bool same(const platform::LogicalPosition& a, const platform::LogicalPosition& b) {
  return a.x == b.x && a.y == b.y;
}
bool same(const platform::PreventOverflowMargin& a, const platform::PreventOverflowMargin& b) {
  return a.width == b.width && a.height == b.height;
}
// Requires matching alternatives first, so that std::get on b can never throw bad_variant_access.
bool same(const platform::PreventOverflow& a, const platform::PreventOverflow& b) {
  if (a.index() != b.index()) return false;
  if (const bool* flag = std::get_if<bool>(&a)) return *flag == std::get<bool>(b);
  return same(std::get<platform::PreventOverflowMargin>(a),
              std::get<platform::PreventOverflowMargin>(b));
}
bool same(const platform::WindowEffects& a, const platform::WindowEffects& b) {
  return a.effects == b.effects && a.state == b.state && a.radius == b.radius && a.color == b.color;
}
// Falls back to == for every other type; the non-template overloads above win for their own types.
template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}
// Two empty optionals are equal, and two full ones compare their values through same(), so
// optionals of types without == work as well.
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

// The context is built once for the whole suite in SetUpTestSuite and freed in TearDownTestSuite.
// Tests only read it through ctx(), so none may change it.
class Context : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The empty AssetTable handed in here is why ProductInfoIconAndRest expects no assets.
    context_ = new platform::AppContext(config::build_app_context(platform::AssetTable{}));
  }
  static void TearDownTestSuite() { delete context_; }
  static const platform::AppContext& ctx() { return *context_; }

 private:
  static platform::AppContext* context_;
};
platform::AppContext* Context::context_ = nullptr;

TEST_F(Context, Identity) {
  const auto& c = ctx().config;
  EXPECT_FALSE(c.schema_reference.has_value());
  EXPECT_EQ(c.product_name, "Quarlo");
  EXPECT_EQ(c.executable_name, "quarlo-desktop");
  EXPECT_EQ(c.version, "0.1.0");
  // Only the identifier's length and shape are checked here, not its text.
  EXPECT_EQ(c.identifier.size(), 17u);
  // A reverse-domain name: dot-separated labels, at least two of them.
  EXPECT_NE(c.identifier.find('.'), std::string::npos);
  EXPECT_EQ(c.identifier.find(".."), std::string::npos);
  EXPECT_NE(c.identifier.front(), '.');
  EXPECT_NE(c.identifier.back(), '.');
  EXPECT_EQ(config::kConfigFileName, "quarlo.conf.json");
}

TEST_F(Context, MainWindowDefinition) {
  const auto& windows = ctx().config.app.windows;
  ASSERT_EQ(windows.size(), 1u);
  const platform::WindowDefinition& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  // The window loads an external address, config::kAppUrl itself, rather than a path inside the
  // app.
  ASSERT_TRUE(w.url.is_external());
  ASSERT_TRUE(w.url.url.has_value());
  EXPECT_EQ(w.url.url->href(), config::kAppUrl);
  EXPECT_EQ(w.url.url->scheme(), "https");
  EXPECT_EQ(w.url.url->pathname(), "/");
  // A port of its own when the address names one, but never https's default port written out.
  EXPECT_NE(w.url.url->port_number(), std::optional<std::uint16_t>(443));
  // The registered sign is one code point but two UTF-8 bytes, so the 14 visible characters take
  // 15 bytes.
  EXPECT_EQ(w.title, "Quarlo\u00ae (Test)");
  EXPECT_EQ(w.title.size(), 15u);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.minWidth, 900);
  EXPECT_EQ(w.minHeight, 640);
  EXPECT_EQ(w.theme, platform::Theme::Dark);
  EXPECT_EQ(w.backgroundColor, (platform::Color{0x12, 0x12, 0x12, 0xff}));

  // Every other field keeps the value of a definition that leaves it out.
  platform::WindowDefinition expected;
  expected.create = false;
  expected.url = platform::clone_window_url(w.url);
  expected.center = true;
  expected.width = 1280;
  expected.height = 860;
  expected.minWidth = 900;
  expected.minHeight = 640;
  expected.title = w.title;
  expected.theme = platform::Theme::Dark;
  expected.backgroundColor = platform::Color{0x12, 0x12, 0x12, 0xff};
// QUARLO_WINDOW_FIELDS invokes the macro once per field with its type, name and initial value.
// Each expansion compares that field through same(), so a field added to the list is checked here
// without any change to the test.
#define QUARLO_EXPECT_SAME_FIELD(type, name, initial) \
  EXPECT_TRUE(same(w.name, expected.name)) << "field " #name;
  QUARLO_WINDOW_FIELDS(QUARLO_EXPECT_SAME_FIELD)
#undef QUARLO_EXPECT_SAME_FIELD
  // The values of the keys left out, as the platform gives them.
  EXPECT_FALSE(w.maxWidth || w.maxHeight || w.x || w.y || w.preventOverflow || w.devtools ||
               w.parent);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus &&
              w.focusable && w.visible && w.decorations && w.shadow && w.dragDropEnabled &&
              w.allowLinkPreview && w.generalAutofillEnabled);
  EXPECT_FALSE(w.fullscreen || w.transparent || w.maximized || w.alwaysOnBottom || w.alwaysOnTop ||
               w.visibleOnAllWorkspaces || w.contentProtected || w.skipTaskbar || w.hiddenTitle ||
               w.acceptFirstMouse || w.incognito || w.zoomHotkeysEnabled ||
               w.browserExtensionsEnabled || w.useHttpsScheme || w.javascriptDisabled ||
               w.disableInputAccessoryView);
  EXPECT_EQ(w.titleBarStyle, platform::TitleBarStyle::Visible);
  EXPECT_EQ(w.scrollBarStyle, platform::ScrollBarStyle::Default);
  EXPECT_FALSE(w.backgroundThrottling.has_value());
  EXPECT_FALSE(w.windowClassname || w.tabbingIdentifier || w.additionalBrowserArgs ||
               w.dataDirectory || w.dataStoreIdentifier || w.activityName ||
               w.createdByActivityName || w.requestedBySceneIdentifier || w.trafficLightPosition ||
               w.windowEffects || w.proxyUrl);
}

// The platform's values for keys that a definition leaves out, where they are not those of the
// program's window.
TEST(WindowDefinitionDefaults, KeysLeftOut) {
  // These values differ from the main window's, which sets create to false, an external url,
  // centring, a larger size and a minimum size.
  const platform::WindowDefinition d;
  EXPECT_EQ(d.label, "main");
  EXPECT_TRUE(d.create);
  EXPECT_EQ(d.url.kind, platform::WindowUrl::Kind::AppPath);
  EXPECT_EQ(d.url.path, "index.html");
  EXPECT_FALSE(d.center);
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
  EXPECT_FALSE(d.minWidth || d.minHeight || d.theme || d.backgroundColor);
  EXPECT_EQ(d.title, "Quarlo Desktop");
}

TEST_F(Context, SecurityBuildAndBundle) {
  const auto& s = ctx().config.app.security;
  ASSERT_TRUE(s.content_security_policy.has_value());
  EXPECT_EQ(*s.content_security_policy,
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "font-src 'self'; "
            "connect-src ipc: http://ipc.localhost");
  // The byte count pins the whole policy string, so even an added space is caught.
  EXPECT_EQ(s.content_security_policy->size(), 133u);
  EXPECT_FALSE(s.dev_content_security_policy.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.asset_csp_modification_disabled);
  EXPECT_FALSE(s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.scope.empty());
  EXPECT_EQ(s.pattern, "brownfield");
  EXPECT_EQ(s.capabilities, (std::vector<std::string>{"fehlerseite", "quarlo-test"}));
  EXPECT_FALSE(s.extra_headers.has_value());
  const auto& app = ctx().config.app;
  EXPECT_FALSE(app.tray_icon || app.macos_private_api || app.global_api_injection ||
               app.gtk_application_id);

  const auto& b = ctx().config.build;
  EXPECT_FALSE(b.development_url.has_value());
  EXPECT_EQ(b.page_directory, "../dist");
  EXPECT_FALSE(b.runner || b.before_dev_command || b.before_build_command ||
               b.before_bundle_command || b.features);
  EXPECT_FALSE(b.prune_unlisted_commands);
  EXPECT_TRUE(b.additional_watch_folders.empty());

  const auto& bundle = ctx().config.bundle;
  EXPECT_TRUE(bundle.active);
  EXPECT_EQ(bundle.targets, "all");
  EXPECT_FALSE(bundle.create_updater_artifacts || bundle.use_local_tools_dir);
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
  EXPECT_EQ(bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(bundle.ios_minimum_system_version, "14.0");
  EXPECT_EQ(bundle.android_min_sdk_version, 24u);
  EXPECT_EQ(bundle.rpm_release, "1");
  EXPECT_FALSE(bundle.publisher || bundle.homepage || bundle.copyright || bundle.license ||
               bundle.license_file || bundle.category || bundle.short_description ||
               bundle.long_description);
  EXPECT_TRUE(bundle.resources.empty() && bundle.file_associations.empty() &&
              bundle.external_bin.empty());
  EXPECT_TRUE(bundle.appimage_files.empty() && bundle.deb_files.empty() &&
              bundle.rpm_files.empty() && bundle.macos_files.empty());
}

TEST_F(Context, PluginSettings) {
  const nlohmann::json& plugins = ctx().config.plugins;
  ASSERT_TRUE(plugins.is_object());
  std::vector<std::string> names;
  // nlohmann::json keeps object keys sorted by default, so deep-link comes before updater.
  for (const auto& [name, value] : plugins.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"deep-link", "updater"}));
  EXPECT_EQ(plugins["deep-link"], nlohmann::json::parse(R"({"desktop": {"schemes": ["quarlo"]}})"));

  const nlohmann::json& updater = plugins["updater"];
  ASSERT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater["pubkey"], "PLATZHALTER_UPDATER_PUBKEY");
  EXPECT_EQ(updater["windows"], nlohmann::json::parse(R"({"installMode": "passive"})"));
  ASSERT_TRUE(updater["endpoints"].is_array());
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  // The parser percent-encodes the braces of the {{target}}-style variables, which is why the
  // pathname and the raw text are checked in two different forms.
  auto endpoint = web::Url::parse(updater["endpoints"][0].get<std::string>());
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(endpoint->scheme(), "https");
  // A host under the reserved top-level domain: never a real updater.
  const std::string host = endpoint->hostname();
  // A size of at least 8 keeps substr in range for the eight characters of ".example".
  ASSERT_GE(host.size(), 8u);
  EXPECT_EQ(host.substr(host.size() - 8), ".example");
  EXPECT_EQ(endpoint->pathname(),
            "/desktop/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D");
  EXPECT_NE(updater["endpoints"][0].get<std::string>().find(
                "/desktop/{{target}}/{{arch}}/{{current_version}}"),
            std::string::npos);
}

TEST_F(Context, ProductInfoIconAndRest) {
  const platform::ProductInfo& p = ctx().product_info;
  EXPECT_EQ(p.name, "Quarlo");
  EXPECT_EQ(p.version, (web::SemVer{0, 1, 0, {}, {}}));
  EXPECT_EQ(web::version_to_string(p.version), "0.1.0");
  EXPECT_EQ(p.authors, "Quarlo");
  EXPECT_EQ(p.description, "Desktop-H\u00fclle f\u00fcr die Quarlo-Web-App");
  EXPECT_EQ(p.package_name, "quarlo-desktop");

  ASSERT_TRUE(ctx().default_window_icon.has_value());
  const platform::RgbaImage& icon = *ctx().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(icon.pixels.size(), 4096u);
  EXPECT_TRUE(icon.owned.empty());  // borrowed from constant data
  // The pixel span points at the constant array itself, so no copy is made.
  EXPECT_EQ(icon.pixels.data(), icons::default_icon_rgba);
  // Transparent corners, opaque centre.
  EXPECT_EQ(icon.pixels[3], 0u);
  EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255u);

  EXPECT_FALSE(ctx().app_icon.has_value());
  EXPECT_FALSE(ctx().plugin_scripts.has_value());
  EXPECT_TRUE(ctx().asset_table.assets.empty());  // the table that was handed in
}

TEST(ContextAssets, TheHandedInTableMovesIntoTheContext) {
  // Static storage keeps the bytes and entries alive after the call, since the table only points
  // at them.
  static const std::uint8_t bytes[] = {1, 2, 3};
  static const platform::AssetEntry entries[] = {{"/x.html", bytes}};
  platform::AssetTable table;
  table.assets = entries;
  const platform::AppContext context = config::build_app_context(table);
  ASSERT_EQ(context.asset_table.assets.size(), 1u);
  EXPECT_EQ(context.asset_table.assets[0].key, "/x.html");
  // The same data pointer as the array shows that build_app_context moves the table in without
  // copying its entries.
  EXPECT_EQ(context.asset_table.assets.data(), entries);
}

}  // namespace
