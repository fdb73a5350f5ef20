// The permission catalogues as the generator builds them into the command table: read against
// catalogues.json (each command's allow-/deny- pair, the default members in their stored order,
// the extra permissions) and against the counts of the catalogues.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/app_context.h"

namespace {

using Strings = std::vector<std::string>;

// Built once per test binary on first use and shared by every test in this file.
const platform::CommandAcl& table() {
  static const platform::CommandAcl acl = config::build_command_acl();
  return acl;
}

// Read from the directory that the build passes in as QUARLO_CONFIG_DIR and parsed once; a missing
// file or malformed JSON makes parse throw.
const nlohmann::json& catalogues() {
  static const nlohmann::json data = [] {
    std::ifstream in(std::string(QUARLO_CONFIG_DIR) + "/catalogues.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

// A missing key is reported as a non-fatal failure that names the key.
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

// Turns every underscore into a hyphen, so mount_drive becomes mount-drive, the spelling used in
// permission identifiers.
std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The rows follow the order in which the table iterates its manifests, which the test requires to
// be key order; i walks the rows alongside the map once the size check has shown both have the
// same length. The permission counts add up to 363.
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
    // Only __app-acl__ has no default permission; every other manifest has one named "default"
    // with an empty description.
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

// The six identifiers come out sorted, allow- before deny-. allow-mount-drive lists mount_drive
// only as allowed, and deny-app-url lists app_url only as denied.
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

// Each command of a catalogue gives "allow-" and "deny-" and its name with "-" for "_", allowing
// or denying that command alone; the catalogue's extra permissions come as written; nothing else.
TEST(Catalogues, EachCatalogueGivesThePermissionPairOfEveryCommandAndItsExtras) {
  // Every manifest key in catalogues.json must exist in the table. The expected identifiers are
  // gathered from the catalogue and then sorted, so permission_ids must come out in sorted order.
  for (const auto& [key, data] : catalogues().items()) {
    SCOPED_TRACE(key);
    const platform::CommandManifest& m = manifest(key);
    Strings expected;
    for (const nlohmann::json& entry : data.at("commands")) {
      const std::string command = entry.get<std::string>();
      const std::string name = hyphenated(command);
      expected.push_back("allow-" + name);
      expected.push_back("deny-" + name);
      const platform::Permission& allow = m.permissions.at("allow-" + name);
      EXPECT_EQ(allow.commands_allowed, Strings{command});
      EXPECT_TRUE(allow.commands_denied.empty());
      const platform::Permission& deny = m.permissions.at("deny-" + name);
      EXPECT_EQ(deny.commands_denied, Strings{command});
      EXPECT_TRUE(deny.commands_allowed.empty());
      for (const platform::Permission* p : {&allow, &deny}) {
        // Shows that the generator turned each '_' of the command into '-'.
        EXPECT_EQ(p->identifier.find('_'), std::string::npos);
        EXPECT_FALSE(p->description || p->platforms || p->version || p->scope_allowed ||
                     p->scope_denied)
            << p->identifier;
      }
    }
    // A catalogue without "permissions" gives an empty array, so the loop is skipped. Each extra
    // permission grants a scope only, never commands.
    for (const auto& extra : data.value("permissions", nlohmann::json::array())) {
      const std::string id = extra.at("identifier").get<std::string>();
      expected.push_back(id);
      const platform::Permission& p = m.permissions.at(id);
      EXPECT_TRUE(p.commands_allowed.empty() && p.commands_denied.empty()) << id;
      ASSERT_TRUE(p.scope_allowed.has_value()) << id;
      EXPECT_EQ(*p.scope_allowed, extra.at("scope_allowed").get<std::vector<nlohmann::json>>());
      EXPECT_FALSE(p.scope_denied.has_value()) << id;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(permission_ids(m), expected);
  }
}

// The default members keep the catalogue's order; each is an allow- permission of its own
// manifest, or (in "core") the default permission of another manifest.
TEST(Catalogues, DefaultMembersInStoredOrderNameAllowPermissions) {
  // Every catalogue must have a default permission whose members equal its "default" array element
  // by element, so their order counts.
  for (const auto& [key, data] : catalogues().items()) {
    SCOPED_TRACE(key);
    const platform::CommandManifest& m = manifest(key);
    ASSERT_TRUE(m.default_permission.has_value());
    EXPECT_EQ(m.default_permission->members, data.at("default").get<Strings>());
    for (const std::string& member : m.default_permission->members) {
      // For example, "core:window:default" strips to "core:window", which must be a manifest that
      // has a default permission.
      if (key == "core") {
        constexpr std::string_view kSuffix = ":default";
        ASSERT_TRUE(member.ends_with(kSuffix)) << member;
        const std::string other = member.substr(0, member.size() - kSuffix.size());
        EXPECT_TRUE(table().manifests.count(other) && manifest(other).default_permission) << member;
      } else {
        // rfind from position 0 tests only for a leading "allow-".
        EXPECT_EQ(member.rfind("allow-", 0), 0u) << member;
        EXPECT_TRUE(m.permissions.count(member)) << member;
      }
    }
  }
}

}  // namespace
