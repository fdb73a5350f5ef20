#include <gtest/gtest.h>

#include <algorithm>

#include "config/app_context.h"

namespace {

using Strings = std::vector<std::string>;

const platform::CommandAcl& table() {
  static const platform::CommandAcl acl = config::build_command_acl();
  return acl;
}

const platform::CommandManifest& manifest(const std::string& key) {
  const auto it = table().manifests.find(key);
  if (it == table().manifests.end()) ADD_FAILURE() << "no manifest " << key;
  return it->second;
}

Strings permission_ids(const platform::CommandManifest& m) {
  Strings ids;
  for (const auto& [id, p] : m.permissions) ids.push_back(id);
  return ids;
}

TEST(Catalogues, ManifestsInKeyOrderWithTheirCounts) {
  struct Row {
    const char* key;
    std::size_t permissions;
    int default_members;  // -1: no default permission
  };
  const Row rows[] = {
      {"__app-acl__", 6, -1},  {"core", 0, 9},           {"core:app", 30, 8},
      {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
      {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 156, 28}, {"deep-link", 8, 1},
      {"opener", 7, 3},        {"shell", 10, 1},         {"window-state", 6, 3},
  };
  ASSERT_EQ(table().manifests.size(), std::size(rows));
  std::size_t total = 0;
  std::size_t i = 0;
  for (const auto& [key, m] : table().manifests) {
    SCOPED_TRACE(key);
    const Row& row = rows[i++];
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(m.key, key);
    EXPECT_EQ(m.permissions.size(), row.permissions);
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    if (row.default_members < 0) {
      EXPECT_FALSE(m.default_permission.has_value());
    } else {
      ASSERT_TRUE(m.default_permission.has_value());
      EXPECT_EQ(m.default_permission->identifier, "default");
      EXPECT_EQ(m.default_permission->description, "");
      EXPECT_EQ(m.default_permission->members.size(),
                static_cast<std::size_t>(row.default_members));
    }
    total += m.permissions.size();
  }
  EXPECT_EQ(total, 363u);
}

TEST(Catalogues, AppManifest) {
  const auto& m = manifest("__app-acl__");
  EXPECT_EQ(permission_ids(m),
            (Strings{"allow-app-url", "allow-mount-drive", "allow-retry-connection", "deny-app-url",
                     "deny-mount-drive", "deny-retry-connection"}));
  EXPECT_EQ(m.permissions.at("allow-mount-drive").commands_allowed, Strings{"mount_drive"});
  EXPECT_TRUE(m.permissions.at("allow-mount-drive").commands_denied.empty());
  EXPECT_EQ(m.permissions.at("deny-app-url").commands_denied, Strings{"app_url"});
  EXPECT_TRUE(m.permissions.at("deny-app-url").commands_allowed.empty());
}

// Every permission but allow-default-urls follows the allow-/deny- rule for exactly one command.
TEST(Catalogues, EveryRulePermissionNamesItsCommand) {
  for (const auto& [key, m] : table().manifests) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(id.find('_'), std::string::npos);
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description || p.platforms || p.version);
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(p.scope_allowed || p.scope_denied);
      const bool allow = id.rfind("allow-", 0) == 0;
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0);
      const Strings& named = allow ? p.commands_allowed : p.commands_denied;
      const Strings& other = allow ? p.commands_denied : p.commands_allowed;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      std::string expected = (allow ? "allow-" : "deny-") + named[0];
      std::replace(expected.begin(), expected.end(), '_', '-');
      EXPECT_EQ(id, expected);
      // Its counterpart exists.
      std::string counterpart = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
      EXPECT_TRUE(m.permissions.count(counterpart));
    }
  }
}

TEST(Catalogues, LookupsWithUnderscoresFindNothing) {
  const std::pair<const char*, const char*> misses[] = {
      {"core:menu", "allow-set_as_windows_menu_for_nsapp"},
      {"core:window", "allow-set_title_bar_style"},
      {"core:window", "deny-toggle_maximize"},
      {"shell", "allow-stdin_write"},
      {"core:app", "allow-platform_version"},
      {"core:window", "allow-no-such-command"},
      {"window-state", "deny-save_window_state"},
  };
  for (const auto& [key, id] : misses)
    EXPECT_FALSE(manifest(key).permissions.count(id)) << key << " " << id;
  EXPECT_TRUE(manifest("core:menu").permissions.count("allow-set-as-windows-menu-for-nsapp"));
  EXPECT_TRUE(manifest("core:window").permissions.count("deny-set-title-bar-style"));
}

TEST(Catalogues, DefaultMembersInStoredOrder) {
  const std::pair<const char*, Strings> expected[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-platform-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                       "allow-inner-position",     "allow-outer-position",
                       "allow-inner-size",         "allow-outer-size",
                       "allow-is-fullscreen",      "allow-is-minimized",
                       "allow-is-maximized",       "allow-is-focused",
                       "allow-is-decorated",       "allow-is-resizable",
                       "allow-is-maximizable",     "allow-is-minimizable",
                       "allow-is-closable",        "allow-is-visible",
                       "allow-is-enabled",         "allow-title",
                       "allow-current-monitor",    "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors",
                       "allow-cursor-position",    "allow-theme",
                       "allow-is-always-on-top",   "allow-activity-name",
                       "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"deep-link", {"allow-get-current"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"shell", {"allow-open"}},
      {"window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
  for (const auto& [key, members] : expected) {
    SCOPED_TRACE(key);
    const auto& m = manifest(key);
    ASSERT_TRUE(m.default_permission.has_value());
    EXPECT_EQ(m.default_permission->members, members);
    if (std::string(key) == "core") continue;
    for (const auto& member : members) {
      EXPECT_TRUE(m.permissions.count(member)) << member;
      EXPECT_NE(member.rfind("allow-", 0), std::string::npos);
    }
  }
}

TEST(Catalogues, StoredPermissionOrder) {
  EXPECT_EQ(permission_ids(manifest("core:resources")), (Strings{"allow-close", "deny-close"}));
  const Strings webview_commands = {"clear-all-browsing-data",
                                    "create-webview",
                                    "create-webview-window",
                                    "get-all-webviews",
                                    "internal-toggle-devtools",
                                    "print",
                                    "reparent",
                                    "set-webview-auto-resize",
                                    "set-webview-background-color",
                                    "set-webview-focus",
                                    "set-webview-position",
                                    "set-webview-size",
                                    "set-webview-zoom",
                                    "webview-close",
                                    "webview-hide",
                                    "webview-position",
                                    "webview-show",
                                    "webview-size"};
  Strings expected;
  for (const auto& c : webview_commands) expected.push_back("allow-" + c);
  for (const auto& c : webview_commands) expected.push_back("deny-" + c);
  EXPECT_EQ(permission_ids(manifest("core:webview")), expected);

  const Strings window = permission_ids(manifest("core:window"));
  ASSERT_EQ(window.size(), 156u);
  EXPECT_EQ(window.front(), "allow-activity-name");
  EXPECT_EQ(window[77], "allow-unminimize");
  EXPECT_EQ(window[78], "deny-activity-name");
  EXPECT_EQ(window.back(), "deny-unminimize");
  EXPECT_TRUE(manifest("core:window").permissions.count("allow-toggle-maximize"));
  const auto& window_defaults = manifest("core:window").default_permission->members;
  EXPECT_EQ(std::count(window_defaults.begin(), window_defaults.end(), "allow-toggle-maximize"), 0);

  EXPECT_TRUE(manifest("core").permissions.empty());
}

// With the rule for allow-/deny- pairs and the counts above, the commands fix each catalogue.
TEST(Catalogues, EachManifestPermitsExactlyTheCommandsOfItsTable) {
  const std::pair<const char*, Strings> tables[] = {
      {"__app-acl__", {"app_url", "mount_drive", "retry_connection"}},
      {"core", {}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon",
        "fetch_data_store_identifiers", "identifier", "name", "platform_version",
        "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "version"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"core:resources", {"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"}},
      {"core:window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
  ASSERT_EQ(table().manifests.size(), std::size(tables));
  for (const auto& [key, commands] : tables) {
    SCOPED_TRACE(key);
    Strings allowed;
    for (const auto& [id, p] : manifest(key).permissions) {
      if (id.rfind("allow-", 0) == 0 && !p.commands_allowed.empty()) {
        allowed.insert(allowed.end(), p.commands_allowed.begin(), p.commands_allowed.end());
      }
    }
    EXPECT_EQ(allowed, commands);
  }
}

TEST(Catalogues, OpenerDefaultUrls) {
  const auto& m = manifest("opener");
  const Strings ids = permission_ids(m);
  EXPECT_EQ(ids, (Strings{"allow-default-urls", "allow-open-path", "allow-open-url",
                          "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                          "deny-reveal-item-in-dir"}));
  const platform::Permission& p = m.permissions.at("allow-default-urls");
  EXPECT_TRUE(p.commands_allowed.empty());
  EXPECT_TRUE(p.commands_denied.empty());
  EXPECT_FALSE(p.scope_denied.has_value());
  ASSERT_TRUE(p.scope_allowed.has_value());
  const std::vector<nlohmann::json> expected = {nlohmann::json::parse(R"({"url": "mailto:*"})"),
                                                nlohmann::json::parse(R"({"url": "tel:*"})"),
                                                nlohmann::json::parse(R"({"url": "http://*"})"),
                                                nlohmann::json::parse(R"({"url": "https://*"})")};
  EXPECT_EQ(*p.scope_allowed, expected);
  for (const auto& entry : *p.scope_allowed) EXPECT_EQ(entry.size(), 1u);
}

}  // namespace
