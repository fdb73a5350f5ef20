/*
 * Checks the command access table that config::build_command_acl produces: its rows, the origin
 * pattern it compiles from the web application's address, and how check_command_call and
 * lookup_grants answer calls from the local page and from remote pages in various windows. The
 * table is built once into a function-local static, and every test shares it, including four
 * threads that query it at the same time. Small tables assembled inside the tests show deny rows,
 * window and webview globs, and a table without an app manifest. The last tests compile origin
 * patterns directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/app_context.h"

namespace {

// Built on the first call only; a function-local static is initialised exactly once even when the
// threaded test reaches it from several threads first.
const platform::CommandAcl& table() {
  static const platform::CommandAcl acl = config::build_command_acl();
  return acl;
}

// Parses config::kAppUrl; if the text fails to parse, the test is marked failed and an empty Url
// comes back, so the helpers that read its parts can still run.
web::Url app_url() {
  auto url = web::Url::parse(config::kAppUrl);
  EXPECT_TRUE(url.ok());
  return url.ok() ? std::move(url).value() : web::Url{};
}

std::string app_host() { return app_url().hostname(); }
// The port of the built-in address; empty for https's default port.
std::string app_port() { return app_url().port(); }
// The host followed by ":" and the port when the address has one.
std::string app_authority() { return app_url().host(); }

// Builds the origin of a remote page from an address text; a text that does not parse is reported
// together with the text itself.
platform::PageOrigin remote(const std::string& text) {
  auto url = web::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return platform::PageOrigin::remote(std::move(*url));
}

// Folds one call into a single string: the error text on refusal, "ok" when the call passes with
// at least one grant, and "ungoverned" when it passes with an empty grant list. Without a webview
// label, the window label is used for both.
std::string check(std::string_view command, std::string_view window,
                  const platform::PageOrigin& origin, std::string_view webview = {}) {
  auto result = platform::check_command_call(table(), command, window,
                                             webview.empty() ? window : webview, origin);
  if (!result) return result.error_text();
  return result->empty() ? "ungoverned" : "ok";
}

// The built-in table has exactly three allowed commands, each with one grant for the window
// "main", no webview globs and no scope key. Only mount_drive's grant is for a remote origin.
// There are no deny rows and no scopes, and the table is marked as coming from an app manifest.
TEST(CommandAcl, Rows) {
  const auto& acl = table();
  std::vector<std::string> commands;
  // The expected list below is alphabetical, so the test requires the table to iterate its
  // commands in name order.
  for (const auto& [name, grants] : acl.allowed) commands.push_back(name);
  EXPECT_EQ(commands, (std::vector<std::string>{"app_url", "mount_drive", "retry_connection"}));
  for (const auto& [name, grants] : acl.allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    const platform::CommandGrant& g = grants[0];
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0].text(), "main");
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope_key.has_value());
    EXPECT_EQ(g.context.is_local(), name != "mount_drive") << name;
  }
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_TRUE(acl.command_scopes.empty());
  EXPECT_TRUE(acl.global_scopes.empty());
  EXPECT_TRUE(acl.has_app_manifest);
}

// The remote grant's pattern text is only the scheme and the authority. Every part the address
// leaves out (user, password, path, query, fragment) becomes "*", so any path on exactly that host
// and port matches.
TEST(CommandAcl, OriginPatternOfTheWebApplication) {
  const auto& grant = table().allowed.find("mount_drive")->second.at(0);
  ASSERT_FALSE(grant.context.is_local());
  const platform::OriginPattern& pattern = *grant.context.remote;
  EXPECT_EQ(pattern.text(), "https://" + app_authority());
  const auto c = pattern.components();
  EXPECT_EQ(c.protocol, "https");
  EXPECT_EQ(c.username, "*");
  EXPECT_EQ(c.password, "*");
  EXPECT_EQ(c.hostname, app_host());
  // Empty when the application's address has no port of its own; the pattern then stands for
  // https's default port.
  EXPECT_EQ(c.port, app_port());
  EXPECT_EQ(c.pathname, "*");
  EXPECT_EQ(c.search, "*");
  EXPECT_EQ(c.hash, "*");
}

// Expected answers: the local page may call app_url and retry_connection but not mount_drive.
// Pages on the web application's exact scheme, host and port may call mount_drive whatever their
// path or user info, but not the two local commands. Other window labels (compared
// case-sensitively, so "Main" fails), unknown or hyphenated command names and plugin commands are
// all refused.
TEST(CommandAcl, CallChecks) {
  // The cases hold for the built-in address with or without a port of its own.
  const std::string host = app_host();
  const std::string port = app_port();
  // For example, port "8443" gives ":8443"; no port gives an empty string, so the derived
  // addresses stay on the default port.
  const std::string with_port = port.empty() ? "" : ":" + port;
  const std::string refused = " not allowed by ACL";
  const auto local = platform::PageOrigin::local();
  const auto web_app = remote("https://" + app_authority() + "/");
  const auto web_app_deep = remote("https://" + app_authority() + "/a/b?c=d#e");
  const auto with_user = remote("https://u:p@" + app_authority() + "/x");
  // A written-out :443 is https's default, so it matches only when the application's address has
  // no port; when the application has a port of its own, :443 is a different port and is refused.
  const auto explicit_443 = remote("https://" + host + ":443/");
  // Always a port other than the application's own: if the application already uses 8443, then
  // 8444 is used, so the case still tests a foreign port.
  const auto port_8443 = remote("https://" + host + (port == "8443" ? ":8444/" : ":8443/"));
  const auto port_80 = remote("https://" + host + (port == "80" ? ":81/" : ":80/"));
  const auto plain_http = remote("http://" + app_authority() + "/");
  const auto subdomain = remote("https://sub." + app_authority() + "/");
  // Appends "x" to the host (a.example becomes a.examplex) to show that hosts are compared whole,
  // not by prefix.
  const auto longer_host = remote("https://" + host + "x" + with_port + "/");
  const auto other_host = remote("https://other.invalid/");
  // A host name of the local pages reached over https still counts as a remote origin, so
  // local-only commands stay refused.
  const auto local_over_https = remote("https://pages.localhost/error.html");

  struct Case {
    const char* what;
    std::string command;
    std::string window;
    const platform::PageOrigin* origin;
    std::string expected;
  };
  const Case cases[] = {
      {"offline page app_url", "app_url", "main", &local, "ok"},
      {"offline page retry_connection", "retry_connection", "main", &local, "ok"},
      {"offline page mount_drive", "mount_drive", "main", &local, "Command mount_drive" + refused},
      {"web app mount_drive", "mount_drive", "main", &web_app, "ok"},
      {"web app mount_drive, any path", "mount_drive", "main", &web_app_deep, "ok"},
      {"web app mount_drive, user info", "mount_drive", "main", &with_user, "ok"},
      {"web app app_url", "app_url", "main", &web_app, "Command app_url" + refused},
      {"web app retry_connection", "retry_connection", "main", &web_app,
       "Command retry_connection" + refused},
      {"explicit :443", "mount_drive", "main", &explicit_443,
       port.empty() ? "ok" : "Command mount_drive" + refused},
      {"another port", "mount_drive", "main", &port_8443, "Command mount_drive" + refused},
      {"port 80 over https", "mount_drive", "main", &port_80, "Command mount_drive" + refused},
      {"http", "mount_drive", "main", &plain_http, "Command mount_drive" + refused},
      {"subdomain", "mount_drive", "main", &subdomain, "Command mount_drive" + refused},
      {"longer host", "mount_drive", "main", &longer_host, "Command mount_drive" + refused},
      {"other host", "mount_drive", "main", &other_host, "Command mount_drive" + refused},
      {"local host name as remote", "app_url", "main", &local_over_https,
       "Command app_url" + refused},
      {"other window app_url", "app_url", "other", &local, "Command app_url" + refused},
      {"other window retry", "retry_connection", "main2", &local,
       "Command retry_connection" + refused},
      {"other window mount_drive", "mount_drive", "Main", &web_app,
       "Command mount_drive" + refused},
      {"unknown command local", "open_everything", "main", &local,
       "Command open_everything" + refused},
      {"unknown command remote", "open_everything", "main", &web_app,
       "Command open_everything" + refused},
      {"hyphenated name", "mount-drive", "main", &web_app, "Command mount-drive" + refused},
      {"platform command local", "plugin:opener|open_url", "main", &local,
       "Command plugin:opener|open_url" + refused},
      {"platform command remote", "plugin:opener|open_url", "main", &web_app,
       "Command plugin:opener|open_url" + refused},
      {"platform window command", "plugin:window|close", "main", &local,
       "Command plugin:window|close" + refused},
  };
  // SCOPED_TRACE attaches the case's label to any failure reported inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.command, c.window, *c.origin), c.expected);
  }
  // Where the parent domain exists, it is refused as well.
  if (const auto dot = host.find('.'); dot != std::string::npos) {
    // For a host such as app.example.com this checks example.com with the same port; a host with
    // no dot, such as localhost, has no parent and the check is skipped.
    EXPECT_EQ(
        check("mount_drive", "main", remote("https://" + host.substr(dot + 1) + with_port + "/")),
        "Command mount_drive" + refused);
  }
}

// lookup_grants hands back pointers into the table's own grant vectors, as the address comparison
// shows. A window that no grant covers gives no value at all rather than an empty list.
TEST(CommandAcl, GrantsComeBackFromTheTable) {
  auto grants =
      platform::lookup_grants(table(), "app_url", "main", "main", platform::PageOrigin::local());
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0], &table().allowed.find("app_url")->second[0]);
  EXPECT_FALSE(platform::lookup_grants(table(), "app_url", "x", "x", platform::PageOrigin::local())
                   .has_value());
}

// Four threads run 200 rounds of two checks each, 1,600 checks in all, against the one shared
// table and its compiled pattern. Every https address must pass and every http address must fail.
// Any wrong answer bumps an atomic counter, which is read only after all threads are joined.
TEST(CommandAcl, SharedPatternIsSafeFromSeveralThreads) {
  const std::string good = "https://" + app_authority() + "/p";
  const std::string bad = "http://" + app_authority() + "/p";
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (check("mount_drive", "main", remote(good)) != "ok") ++wrong;
        if (check("mount_drive", "main", remote(bad)) == "ok") ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A small table of its own shows the parts that the built-in table leaves empty.
platform::CommandGrant grant(bool local, std::vector<std::string> windows,
                             std::vector<std::string> webviews) {
  platform::CommandGrant g;
  if (!local) {
    auto pattern = platform::compile_url_pattern("https://a.example");
    EXPECT_TRUE(pattern.ok());
    g.context = platform::GrantContext::remote_origin(*pattern);
  }
  for (const auto& w : windows) g.windows.push_back(*web::compile_glob(w));
  for (const auto& w : webviews) g.webviews.push_back(*web::compile_glob(w));
  return g;
}

// A grant applies when one of its window globs accepts the window label or one of its webview
// globs accepts the webview label; an empty list accepts nothing. '?' takes exactly one character,
// so view-? accepts view-1 but not view-22.
TEST(CommandAclRules, DeniedWinsAndGlobsOfWindowsOrWebviews) {
  platform::CommandAcl acl;
  std::vector<platform::CommandGrant> allowed;
  allowed.push_back(grant(true, {"w-*"}, {}));
  allowed.push_back(grant(true, {}, {"view-?"}));
  allowed.push_back(grant(false, {"*"}, {}));
  acl.allowed.emplace("run", std::move(allowed));
  std::vector<platform::CommandGrant> denied;
  denied.push_back(grant(true, {"w-blocked"}, {}));
  acl.denied.emplace("run", std::move(denied));
  const auto local = platform::PageOrigin::local();

  auto both = platform::lookup_grants(acl, "run", "w-1", "view-1", local);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), 2u);  // the two local grants, in stored order
  EXPECT_EQ((*both)[0], &acl.allowed.at("run")[0]);
  EXPECT_EQ((*both)[1], &acl.allowed.at("run")[1]);
  // Window "x" fails w-*, so only the webview grant applies.
  EXPECT_EQ(platform::lookup_grants(acl, "run", "x", "view-2", local)->size(), 1u);
  EXPECT_FALSE(platform::lookup_grants(acl, "run", "x", "view-22", local).has_value());
  // The deny grant matches w-blocked, and it refuses the call even though both local allow grants
  // would apply.
  EXPECT_FALSE(platform::lookup_grants(acl, "run", "w-blocked", "view-1", local).has_value());
  // The remote grant comes back first, ahead of the two local grants stored before it, so a local
  // grant does not apply to a remote origin.
  auto remote_grants =
      platform::lookup_grants(acl, "run", "any", "any", remote("https://a.example/x"));
  ASSERT_TRUE(remote_grants.has_value());
  EXPECT_EQ((*remote_grants)[0], &acl.allowed.at("run")[2]);
}

// With has_app_manifest false and an empty table, a local call to a command without a plugin:
// prefix passes with an empty grant list, which check() reports as "ungoverned". A plugin command,
// and any call from a remote page, is still refused with the usual text.
TEST(CommandAclRules, WithoutAnAppManifestLocalCallsOfOwnCommandsPass) {
  platform::CommandAcl acl;
  acl.has_app_manifest = false;
  const auto local = platform::PageOrigin::local();
  auto own = platform::check_command_call(acl, "app_url", "main", "main", local);
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(own->empty());
  auto platform_call =
      platform::check_command_call(acl, "plugin:opener|open_url", "main", "main", local);
  ASSERT_FALSE(platform_call.ok());
  EXPECT_EQ(platform_call.error_text(), "Command plugin:opener|open_url not allowed by ACL");
  auto remote_call =
      platform::check_command_call(acl, "app_url", "main", "main", remote("https://a.example/"));
  ASSERT_FALSE(remote_call.ok());
  EXPECT_EQ(remote_call.error_text(), "Command app_url not allowed by ACL");
}

// The web application's grant when its address names a port: that port only.
TEST(OriginPatternCompile, AGrantOnAPortOfItsOwn) {
  // The pattern accepts only this host on port 8443 over https: the bare host and :443 both mean
  // the default port, :8444 is another port, and http or a subdomain fails.
  auto pattern = platform::compile_url_pattern("https://localhost:8443");
  ASSERT_TRUE(pattern.ok()) << pattern.error_text();
  const std::pair<const char*, bool> cases[] = {
      {"https://localhost:8443/", true},     {"https://localhost:8443/a/b?c=d#e", true},
      {"https://u:p@localhost:8443/", true}, {"https://localhost/", false},
      {"https://localhost:443/", false},     {"https://localhost:8444/", false},
      {"http://localhost:8443/", false},     {"https://sub.localhost:8443/", false},
  };
  for (const auto& [text, accepted] : cases) {
    auto url = web::Url::parse(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ((*pattern)->accepts(*url), accepted) << text;
  }
}

// Compiling keeps the source text as written but normalises its parts. ":443" becomes an empty
// port, since it is https's default. A missing or lone "/" path becomes "*", while an explicit
// path keeps its own glob. Query and fragment are always "*". A text without a scheme fails,
// including the scheme-relative //a.example.
TEST(OriginPatternCompile, Additions) {
  struct Case {
    const char* text;
    bool ok;
    const char* port;
    const char* pathname;
  };
  const Case cases[] = {
      {"https://a.example", true, "", "*"},
      {"https://a.example/", true, "", "*"},
      {"https://a.example:8443", true, "8443", "*"},
      {"https://a.example:443", true, "", "*"},
      {"https://a.example/app/*", true, "", "/app/*"},
      {"a.example", false, "", ""},
      {"//a.example", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pattern = platform::compile_url_pattern(c.text);
    ASSERT_EQ(pattern.ok(), c.ok) << (pattern.ok() ? "" : pattern.error_text());
    if (!c.ok) continue;
    EXPECT_EQ((*pattern)->text(), c.text);
    const auto comps = (*pattern)->components();
    EXPECT_EQ(comps.port, c.port);
    EXPECT_EQ(comps.pathname, c.pathname);
    EXPECT_EQ(comps.search, "*");
    EXPECT_EQ(comps.hash, "*");
  }
}

}  // namespace
