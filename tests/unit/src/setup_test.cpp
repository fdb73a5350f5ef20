/*
 * Tests plan_main_window, which checks the configured window list and turns the first window into
 * the window address and the allowed origins, and compose_user_agent, which appends a product and
 * version token to a fixed base text. The error texts are compared in full, including the config
 * file name prefix.
 */
#include "src/setup.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "web/semver.h"

namespace shell {
namespace {

web::Url url(std::string_view text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

// Only the window list is set, and every other config field keeps its default, so no development
// URL is present.
platform::AppConfig config_with(std::vector<platform::WindowDefinition> windows) {
  platform::AppConfig config;
  config.app.windows = std::move(windows);
  return config;
}

// Every window gets the same label and title, and only its URL differs.
platform::WindowDefinition window(platform::WindowUrl address) {
  platform::WindowDefinition definition;
  definition.label = "main";
  definition.title = "Quarlo";
  definition.url = std::move(address);
  return definition;
}

TEST(SetupConfiguration, AnEmptyWindowListIsAnError) {
  auto plan = plan_main_window(config_with({}));
  ASSERT_FALSE(plan.ok());
  // The error names the config file and the failing key.
  EXPECT_EQ(plan.error_text(), std::string(config::kConfigFileName) + ": app.windows ist leer");
}

TEST(SetupConfiguration, AFirstWindowWithoutAnHttpAddressIsAnError) {
  const std::string expected =
      std::string(config::kConfigFileName) + ": app.windows[0].url muss eine http(s)-Adresse sein";
  // An app path and a custom-protocol URL are both rejected, since only an http(s) address
  // qualifies.
  for (auto address : {platform::WindowUrl::app_path("index.html"),
                       platform::WindowUrl::custom_protocol(url("quarlo://open/x"))}) {
    // A good second window does not help: only the first one counts.
    auto plan = plan_main_window(config_with(
        {window(address), window(platform::WindowUrl::external(url("https://a.test/")))}));
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error_text(), expected);
  }
}

TEST(SetupConfiguration, TheFirstExternalWindowGivesTheAddressAndTheOrigins) {
  auto first = window(platform::WindowUrl::external(url("https://app.test:8443/start?x=1")));
  auto plan = plan_main_window(
      config_with({first, window(platform::WindowUrl::external(url("https://other.test/")))}));
  ASSERT_TRUE(plan.ok()) << plan.error_text();
  EXPECT_EQ(web::url_to_string(plan->address), "https://app.test:8443/start?x=1");
  // Without a development URL, the window address itself is the one allowed origin.
  ASSERT_EQ(plan->allowed_origins.urls.size(), 1u);
  EXPECT_EQ(plan->allowed_origins.urls[0], plan->address);
  EXPECT_EQ(plan->definition.title, "Quarlo");

  auto config = config_with({first});
  // A development URL becomes a second allowed origin after the window address.
  config.build.development_url = url("http://localhost:5173/");
  plan = plan_main_window(config);
  ASSERT_TRUE(plan.ok()) << plan.error_text();
  ASSERT_EQ(plan->allowed_origins.urls.size(), 2u);
  EXPECT_EQ(web::url_to_string(plan->allowed_origins.urls[0]), "https://app.test:8443/start?x=1");
  EXPECT_EQ(web::url_to_string(plan->allowed_origins.urls[1]), "http://localhost:5173/");
  EXPECT_EQ(web::url_to_string(plan->address), "https://app.test:8443/start?x=1")
      << "the window opens on the web application, never on the development address";
}

TEST(SetupUserAgent, FixedTextProductAndVersion) {
  const std::string base =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";
  // The base is asserted at 125 characters so that the total length below can be checked.
  ASSERT_EQ(base.size(), 125u);

  auto release = web::parse_semver("0.1.0");
  ASSERT_TRUE(release.ok());
  const std::string agent = compose_user_agent(web::version_to_string(*release));
  EXPECT_EQ(agent, base + " QuarloDesktop/0.1.0");
  // 125 for the base, plus 1 for the space, 13 for the product name, 1 for the slash and 5 for
  // "0.1.0", gives 145.
  EXPECT_EQ(agent.size(), 145u);

  // The version goes through semver parsing and printing, and the pre-release and build parts
  // "-beta.1+7" survive unchanged.
  auto pre = web::parse_semver("1.2.3-beta.1+7");
  ASSERT_TRUE(pre.ok());
  EXPECT_EQ(compose_user_agent(web::version_to_string(*pre)),
            base + " QuarloDesktop/1.2.3-beta.1+7");
}

}  // namespace
}  // namespace shell
