/*
 * Checks parse_deep_link_settings on the plugins section. Under "deep-link", "desktop" may be one
 * object or an array of objects, and the scheme lists of an array are joined in order. A missing
 * "deep-link" or "desktop" key gives no settings, while a wrong type at any level is an error
 * rather than being skipped.
 */
#include "platform/facilities/link_scheme_receiver.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using nlohmann::json;

// An empty desktop object yields settings with an empty scheme list, which differs from having no
// settings at all; other plugin sections are ignored.
TEST(DeepLinkSettings, ReadsOneOrSeveralSchemeLists) {
  struct Case {
    const char* plugins;
    std::optional<std::vector<std::string>> schemes;  // nullopt: no receiver configuration
  };
  const Case cases[] = {
      {R"({"deep-link": {"desktop": {"schemes": ["quarlo"]}}, "updater": {}})",
       std::vector<std::string>{"quarlo"}},
      {R"({"deep-link": {"desktop": [{"schemes": ["a"]}, {"schemes": ["b", "c"]}]}})",
       std::vector<std::string>{"a", "b", "c"}},
      {R"({"deep-link": {"desktop": {}}})", std::vector<std::string>{}},
      {R"({"deep-link": {"mobile": []}})", std::nullopt},
      {R"({"updater": {}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto settings = parse_deep_link_settings(json::parse(c.plugins));
    ASSERT_TRUE(settings.ok()) << c.plugins << ": " << settings.error_text();
    ASSERT_EQ(settings->has_value(), c.schemes.has_value()) << c.plugins;
    if (c.schemes) {
      EXPECT_EQ((*settings)->schemes, *c.schemes) << c.plugins;
    }
  }
}

TEST(DeepLinkSettings, MalformedSectionsAreErrors) {
  for (const char* plugins : {R"({"deep-link": []})", R"({"deep-link": {"desktop": 5}})",
                              R"({"deep-link": {"desktop": {"schemes": "quarlo"}}})",
                              R"({"deep-link": {"desktop": {"schemes": [1]}}})",
                              R"({"deep-link": {"desktop": [{"schemes": ["a"]}, 7]}})"}) {
    // Each case puts a wrong JSON type at a different level: the section, desktop, the schemes
    // list, a scheme, or one array entry.
    EXPECT_FALSE(parse_deep_link_settings(json::parse(plugins)).ok()) << plugins;
  }
}

}  // namespace
}  // namespace platform
