/*
 * Reads the offline page files from the dist directory and checks their text. The script must
 * reach commands only through the platform's bridge global. The page must have no inline style or
 * handler attributes and no http-equiv, and exactly one module script, placed at the end of the
 * body.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "platform/core/page_bridge.h"

namespace {

std::string dist_file(const std::string& name) {
  std::ifstream in(std::string(QUARLO_SOURCE_DIR) + "/dist/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PageFiles, ScriptReachesTheCommandsThroughThePlatformsBridgeGlobal) {
  const std::string script = dist_file("error.js");
  const std::string global = std::string(platform::kPageBridgeGlobal);

  // Every double-underscore name in the script is the bridge global.
  std::set<std::string> names;
  // Collects every name that starts and ends with two underscores. The set comparison below
  // demands at least one such name and none other than the bridge global.
  const std::regex dunder(R"(__[A-Za-z0-9_]+__)");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), dunder);
       it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  EXPECT_EQ(names, std::set<std::string>{global});
  EXPECT_NE(script.find("window." + global + ".invoke_command("), std::string::npos);
  EXPECT_NE(script.find("'app_url'"), std::string::npos);
  EXPECT_NE(script.find("'retry_connection'"), std::string::npos);
}

TEST(PageFiles, PageCarriesNoInlineScriptOrStyleAndEndsWithTheModuleScript) {
  const std::string page = dist_file("error.html");
  EXPECT_EQ(page.find("<style"), std::string::npos);
  // Catches a style attribute or any on... handler attribute that follows whitespace.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\s(style|on[a-z]+)\s*=)")));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(http-equiv)", std::regex::icase)));

  const std::regex script_tag(R"(<script\b[^>]*>)");
  std::size_t scripts = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script_tag);
       it != std::sregex_iterator(); ++it, ++scripts) {
    // Every script tag must match this text exactly, and the search below requires the tag to
    // close with only whitespace before </body>.
    EXPECT_EQ(it->str(), R"(<script type="module" src="/error.js">)");
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_TRUE(std::regex_search(
      page, std::regex(R"(<script type="module" src="/error.js"></script>\s*</body>)")));
}

}  // namespace
