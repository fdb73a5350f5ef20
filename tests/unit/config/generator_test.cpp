// Runs the build-time generator on the real configuration and on broken inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The status that std::system returns for the shell command, and the generator's combined stdout
// and stderr.
struct GenRun {
  int status;
  std::string output;
};

// Each test gets a fresh temporary directory. write() puts input files there, and run() writes
// out.h, out.cpp and log.txt there, so each run overwrites the previous run's outputs.
class Generator : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  GenRun run(const std::string& app_url,
             const std::string& config = std::string(QUARLO_CONFIG_DIR) + "/quarlo.conf.json",
             const std::string& catalogues = std::string(QUARLO_CONFIG_DIR) + "/catalogues.json") {
    const fs::path log = dir_ / "log.txt";
    // Every path is single-quoted for the shell. acl.json always comes from the configuration
    // directory, and both output streams go to log.txt so the test can search the error text.
    const std::string command = std::string("'") + QUARLO_GEN_CONFIG + "' --config '" + config +
                                "' --acl '" + QUARLO_CONFIG_DIR + "/acl.json' --catalogues '" +
                                catalogues + "' --app-url '" + app_url + "' --header '" +
                                (dir_ / "out.h").string() + "' --source '" +
                                (dir_ / "out.cpp").string() + "' >'" + log.string() + "' 2>&1";
    // The tests only compare this with 0, so any nonzero status counts as a failure.
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return {status, text.str()};
  }

  // tmp_ must be declared before dir_: members are initialised in declaration order, and dir_
  // reads tmp_.path().
  quarlo_test::TempDir tmp_{"quarlo-gen-config"};
  const fs::path dir_ = tmp_.path();
};

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Generator, AcceptsHttpsAddressesWithAndWithoutPort) {
  // given, compiled in, the origin pattern of the web application's grant
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://quarlo.example/", "https://quarlo.example/", "https://quarlo.example"},
      {"https://localhost/", "https://localhost/", "https://localhost"},
      {"https://a-b.c0.example/", "https://a-b.c0.example/", "https://a-b.c0.example"},
      {"https://127.0.0.1/", "https://127.0.0.1/", "https://127.0.0.1"},
      {"https://localhost:8443/", "https://localhost:8443/", "https://localhost:8443"},
      {"https://quarlo.example:1/", "https://quarlo.example:1/", "https://quarlo.example:1"},
      {"https://quarlo.example:65535/", "https://quarlo.example:65535/",
       "https://quarlo.example:65535"},
      // https's own port is written as the URL Standard serializes the address: without it.
      {"https://quarlo.example:443/", "https://quarlo.example/", "https://quarlo.example"},
  };
  for (const auto& [url, compiled, pattern] : cases) {
    SCOPED_TRACE(url);
    const GenRun r = run(url);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(read(dir_ / "out.h").find(std::string("kAppUrl = \"") + compiled + "\";"),
              std::string::npos);
    const std::string source = read(dir_ / "out.cpp");
    EXPECT_NE(source.find(std::string("built_in_external_url(\"") + compiled + "\")"),
              std::string::npos);
    // The pattern appears as the first element of a brace initialiser in the generated source.
    EXPECT_NE(source.find(std::string("{\"") + pattern + "\", "), std::string::npos) << source;
  }
}

// Each bad address must make the generator fail with a message that names QUARLO_APP_URL and gives
// the reason. An address with no https scheme, even an empty one, reports the scheme, and a port
// without the trailing "/" reports the missing path.
TEST_F(Generator, RejectsOtherAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://quarlo.example/", "scheme must be https"},
      {"quarlo.example", "scheme must be https"},
      {"", "scheme must be https"},
      {"https://quarlo.example", "path \"/\" is missing"},
      {"https://quarlo.example/app", "path must be \"/\""},
      {"https://quarlo.example:/", "port after \":\" is empty"},
      {"https://quarlo.example:0/", "not a number from 1 to 65535"},
      {"https://quarlo.example:65536/", "not a number from 1 to 65535"},
      {"https://quarlo.example:08443/", "without leading zeros"},
      {"https://quarlo.example:123456/", "not a number from 1 to 65535"},
      {"https://quarlo.example:84a3/", "\"84a3\" is not a decimal number"},
      {"https://quarlo.example:-1/", "is not a decimal number"},
      {"https://quarlo.example:8443", "path \"/\" is missing"},
      {"https://:8443/", "host is empty"},
      {"https://[::1]:8443/", "IPv6 address"},
      {"https://quarlo.example/?x=1", "has a query"},
      {"https://quarlo.example/#top", "has a fragment"},
      {"https://user@quarlo.example/", "user information"},
      {"https://Quarlo.example/", "lower case"},
      {"https:///", "host is empty"},
      {"https://quarlo..example/", "empty label"},
      {"https://-quarlo.example/", "begins or ends"},
      {"https://quar_lo.example/", "character '_'"},
  };
  for (const auto& [url, reason] : cases) {
    SCOPED_TRACE(url);
    const GenRun r = run(url);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("QUARLO_APP_URL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(reason), std::string::npos) << r.output;
  }
}

// Three broken inputs. The first is a misspelt window key, which the generator refuses as unknown.
// The second is a default member written with '_', which names no permission because generated
// identifiers use '-'. The third is a pair of commands that both hyphenate to do-it, so their
// allow-/deny- identifiers would occur twice.
TEST_F(Generator, RejectsBrokenConfigurations) {
  const std::string unknown_window_key = write("a.conf.json", R"({
    "product_name": "Q", "executable_name": "q", "version": "0.1.0", "identifier": "de.q.app",
    "package": {"authors": "Q", "description": "d", "package_name": "q"},
    "app": {"windows": [{"label": "main", "widht": 10}], "security": {}}, "plugins": {}})");
  GenRun r = run("https://quarlo.example/", unknown_window_key);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("unknown key \"widht\""), std::string::npos) << r.output;

  const std::string bad_member = write("catalogues.json", R"({
    "m": {"commands": ["do_it"], "default": ["allow-do_it"]}})");
  r = run("https://quarlo.example/", std::string(QUARLO_CONFIG_DIR) + "/quarlo.conf.json",
          bad_member);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("default member \"allow-do_it\" names no permission"), std::string::npos)
      << r.output;

  const std::string clash = write("catalogues2.json", R"({
    "m": {"commands": ["do_it", "do-it"], "default": []}})");
  r = run("https://quarlo.example/", std::string(QUARLO_CONFIG_DIR) + "/quarlo.conf.json", clash);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("occurs twice"), std::string::npos) << r.output;
}

}  // namespace
