// setup_main_window on a windowing backend without display: the states it stores, the window it
// builds, and the navigation handler it installs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/state.h"
#include "platform/facilities/child_process_runner.h"
#include "platform/facilities/external_opener.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "src/setup.h"
#include "src/state.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_backend.h"
#include "tests/support/platform_testing.h"
#include "tests/support/temp_dir.h"
#include "web/semver.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using quarlo_test::FakeBackend;

// A loopback port with a listener (reachable), or one that refuses.
class LoopbackPort {
 public:
  // Binding to port 0 lets the system pick a free port, and getsockname then reads that port back.
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A listening socket accepts connects on the port. The other branch closes the socket, so
    // nothing listens there and connects are refused.
    if (listening) {
      ::listen(fd_, 8);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Always https with the explicit port, so the probe targets this port instead of 443.
  std::string url(std::string_view path = "/") const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

web::Url parse(std::string_view text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

class SetupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system browser: a recorder first on PATH.
    const std::string recorder = dir_ + "/xdg-open";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n";
    ::chmod(recorder.c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    // Helpers such as the network tool are looked up in the temp directory, so a test can drop a
    // recording script there.
    platform::set_helper_directory(dir_);  // and `quarlo-net`
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    platform::set_helper_directory({});
  }

  // The application as run_app builds it, with the facilities that setup relies on.
  platform::AppRef make_app(platform::AppConfig config, std::string_view version = "0.1.0") {
    // All three facilities must be registered and initialized before setup_main_window runs, since
    // setup uses them for links, opening the browser and running helpers.
    platform::AppBuilder builder;
    builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
    builder.register_plugin(std::make_unique<platform::ExternalOpener>());
    builder.register_plugin(std::make_unique<platform::ChildProcessRunner>());
    platform::AppContext context;
    context.config = std::move(config);
    context.product_info.name = "Quarlo";
    context.product_info.version = web::parse_semver(version).value();
    platform::AppRef app =
        platform::testing::make_app(std::move(builder), std::move(context), &backend_);
    EXPECT_TRUE(platform::testing::initialize_facilities(*app).ok());
    return app;
  }

  static platform::AppConfig config_for(std::string_view address) {
    platform::AppConfig config;
    config.identifier = "test.quarlo.setup";
    // Registers the custom link scheme so that program arguments in that scheme are taken as
    // launch links.
    config.plugins =
        nlohmann::json::parse(R"({"deep-link": {"desktop": {"schemes": ["quarlo"]}}})");
    platform::WindowDefinition main;
    main.label = "main";
    // create is false, so the test expects the only window in the backend to be the one
    // setup_main_window builds.
    main.create = false;
    main.title = "Quarlo® (Test)";
    main.width = 1280;
    main.height = 860;
    // The main window points at the given address, which each test picks as reachable or refused.
    main.url = platform::WindowUrl::external(parse(address));
    config.app.windows.push_back(main);
    return config;
  }

  // The recorder's lines, once it has written a whole line (it runs detached; under load the
  // file can exist before its first line is complete).
  std::vector<std::string> opened() {
    const std::string file = dir_ + "/opened";
    std::string text;
    // The recorder runs detached, so this polls until the file ends in a newline, meaning at least
    // one whole line is written.
    quarlo_test::eventually([&] {
      std::ifstream in(file);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return !text.empty() && text.back() == '\n';
    });
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The fake backend collects every window built through this fixture, and its list persists
  // across loop iterations within one test.
  FakeBackend backend_;
  quarlo_test::TempDir tmp_{"quarlo-setup"};
  const std::string dir_ = tmp_.path();
  std::string old_path_;
};

TEST_F(SetupRun, UnreachableWebApplicationOpensTheOfflinePage) {
  LoopbackPort refused(false);
  auto app = make_app(config_for(refused.url("/start")));
  auto result = setup_main_window(*app);
  ASSERT_TRUE(result.ok()) << result.error_text();

  // AppUrl keeps the configured address even when the window shows the offline page.
  ASSERT_NE(platform::try_state<AppUrl>(*app), nullptr);
  EXPECT_EQ(web::url_to_string(platform::try_state<AppUrl>(*app)->url), refused.url("/start"));
  ASSERT_NE(platform::try_state<AllowedOrigins>(*app), nullptr);
  EXPECT_EQ(platform::try_state<AllowedOrigins>(*app)->urls.size(), 1u);

  ASSERT_EQ(backend_.windows.size(), 1u);
  const auto& spec = backend_.windows[0]->spec;
  EXPECT_EQ(spec.definition.label, "main");
  // If the probe fails, only the URL is swapped for the local error page, and the rest of the
  // definition stays as configured.
  EXPECT_EQ(spec.definition.url.kind, platform::WindowUrl::Kind::AppPath);
  EXPECT_EQ(spec.definition.url.path, "error.html");
  EXPECT_EQ(spec.definition.title, "Quarlo® (Test)") << "the rest of the definition stays";
  EXPECT_EQ(spec.user_agent, std::string(kUserAgentBase) + " QuarloDesktop/0.1.0");
  EXPECT_TRUE(spec.zoom_hotkeys);
  ASSERT_FALSE(spec.init_scripts.empty());
  const auto& script = spec.init_scripts[0];
  // The init script runs in the main frame only, with both placeholders replaced by the product
  // version and the platform.
  EXPECT_TRUE(script.main_frame_only);
  EXPECT_NE(script.text.find("'0.1.0'"), std::string::npos);
  EXPECT_NE(script.text.find("'linux'"), std::string::npos);
  EXPECT_EQ(script.text.find("__QUARLO_VERSION__"), std::string::npos);
  EXPECT_EQ(script.text.find("__QUARLO_PLATFORM__"), std::string::npos);
}

TEST_F(SetupRun, ReachableWebApplicationOpensOnItsAddress) {
  LoopbackPort listening(true);
  auto app = make_app(config_for(listening.url("/app/")), "1.2.3-beta.1+7");
  ASSERT_TRUE(setup_main_window(*app).ok());
  ASSERT_EQ(backend_.windows.size(), 1u);
  const auto& spec = backend_.windows[0]->spec;
  ASSERT_EQ(spec.definition.url.kind, platform::WindowUrl::Kind::External);
  EXPECT_EQ(web::url_to_string(*spec.definition.url.url), listening.url("/app/"));
  EXPECT_EQ(spec.user_agent, std::string(kUserAgentBase) + " QuarloDesktop/1.2.3-beta.1+7");
  EXPECT_NE(spec.init_scripts.at(0).text.find("'1.2.3-beta.1+7'"), std::string::npos);
}

TEST_F(SetupRun, TheNavigationHandlerKeepsTheOriginAndHandsOthersToTheBrowser) {
  LoopbackPort refused(false);
  auto config = config_for(refused.url("/"));
  config.build.development_url = parse("http://localhost:5173/");
  auto app = make_app(std::move(config));
  ASSERT_TRUE(setup_main_window(*app).ok());
  // decide_navigation returns true to keep a navigation in the window and false to hand it
  // elsewhere.
  auto& decide = backend_.windows.at(0)->callbacks.decide_navigation;
  // Other paths on the allowed origin stay in the window, and so do the development URL, mailto
  // and the error page.
  EXPECT_TRUE(decide(refused.url("/other/page?q=1#f")));
  EXPECT_TRUE(decide("http://localhost:5173/dev"));
  EXPECT_TRUE(decide("mailto:someone@example.test"));
  EXPECT_TRUE(decide("shell://pages.localhost/error.html"));
  // A foreign address goes to the system browser. The recorder shows that the space became %20 and
  // each quote %27, while the semicolon is kept.
  EXPECT_FALSE(decide("https://elsewhere.test/a b?x='1';y"));
  EXPECT_EQ(opened(), std::vector<std::string>{"https://elsewhere.test/a%20b?x=%271%27;y"});
}

TEST_F(SetupRun, AnOpenLinkThatStartedTheProgramReplacesTheStartPage) {
  LoopbackPort listening(true);
  LoopbackPort refused(false);
  struct Case {
    const LoopbackPort& port;
    std::vector<std::string> args;           // the program's own arguments
    std::optional<std::string> window_path;  // nullopt: the offline page
    std::string start_path;  // where the window goes once the web application answers
  };
  // Only a single link with host "open" changes the start page, and its fragment is dropped. An
  // uppercase host, another host, two links or an https argument all leave "/app/".
  const Case cases[] = {
      {listening,
       {"/usr/bin/quarlo-desktop", "quarlo://open/some/page?x=1#f"},
       "/some/page?x=1",
       "/some/page?x=1"},
      // Offline: the page as usual, and its retry leads to the link's page.
      {refused,
       {"/usr/bin/quarlo-desktop", "quarlo://open/some/page?x=1"},
       std::nullopt,
       "/some/page?x=1"},
      {listening, {"/usr/bin/quarlo-desktop", "quarlo://OPEN/some/page"}, "/app/", "/app/"},
      {listening, {"/usr/bin/quarlo-desktop", "quarlo://elsewhere/x"}, "/app/", "/app/"},
      {listening,
       {"/usr/bin/quarlo-desktop", "quarlo://open/a", "quarlo://open/b"},
       "/app/",
       "/app/"},
      {listening, {"/usr/bin/quarlo-desktop", "https://127.0.0.1/x"}, "/app/", "/app/"},
      {refused, {"/usr/bin/quarlo-desktop"}, std::nullopt, "/app/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto app = make_app(config_for(c.port.url("/app/")));
    platform::receive_program_arguments(*app, c.args);
    ASSERT_TRUE(setup_main_window(*app).ok());
    // back() is used because the backend keeps the windows from earlier iterations.
    const auto& url = backend_.windows.back()->spec.definition.url;
    // With a reachable port the window opens on the link's page; with a refused port it shows the
    // error page, and StartPage still holds the link's page for the retry.
    if (c.window_path) {
      ASSERT_EQ(url.kind, platform::WindowUrl::Kind::External);
      EXPECT_EQ(web::url_to_string(*url.url), c.port.url(*c.window_path));
    } else {
      EXPECT_EQ(url.kind, platform::WindowUrl::Kind::AppPath);
      EXPECT_EQ(url.path, "error.html");
    }
    EXPECT_EQ(web::url_to_string(platform::lookup_state<StartPage>(*app).url),
              c.port.url(c.start_path));
    EXPECT_EQ(web::url_to_string(platform::lookup_state<AppUrl>(*app).url), c.port.url("/app/"));
    // The link is acted on once: nobody finds it afterwards.
    EXPECT_FALSE(platform::take_launch_link(*app).has_value());
  }
}

TEST_F(SetupRun, ADriveLinkThatStartedTheProgramMountsOnceTheWindowExists) {
  // `quarlo-net` records its arguments.
  const std::string calls = dir_ + "/net-calls";
  // This script, placed in the helper directory, appends its whole argument list as one line to
  // net-calls.
  std::ofstream(dir_ + "/quarlo-net") << "#!/bin/sh\necho \"$*\" >> " << calls << "\n";
  ::chmod((dir_ + "/quarlo-net").c_str(), 0755);
  LoopbackPort listening(true);
  auto app = make_app(config_for(listening.url("/app/")));
  platform::receive_program_arguments(*app, {"/usr/bin/quarlo-desktop", "quarlo://drive/mount"});
  ASSERT_TRUE(setup_main_window(*app).ok());
  ASSERT_EQ(backend_.windows.size(), 1u);
  EXPECT_EQ(web::url_to_string(*backend_.windows[0]->spec.definition.url.url),
            listening.url("/app/"));
  std::string text;
  // The helper call is only seen later, so this polls until a full line is written.
  quarlo_test::eventually([&] {
    std::ifstream in(calls);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !text.empty() && text.back() == '\n';
  });
  // The mount target is the application's origin with the path /dav, not the window's /app/ path.
  EXPECT_EQ(text, "use N: " + listening.url("/dav") + " /persistent:yes\n");
}

TEST_F(SetupRun, AConfigurationErrorStoresNothingAndBuildsNoWindow) {
  auto config = config_for("https://app.test/");
  // An app-path first window fails validation before anything is stored or built.
  config.app.windows[0].url = platform::WindowUrl::app_path("index.html");
  auto app = make_app(std::move(config));
  auto result = setup_main_window(*app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), std::string(config::kConfigFileName) +
                                     ": app.windows[0].url muss eine http(s)-Adresse sein");
  EXPECT_EQ(platform::try_state<AppUrl>(*app), nullptr);
  EXPECT_EQ(platform::try_state<AllowedOrigins>(*app), nullptr);
  EXPECT_TRUE(backend_.windows.empty());
}

}  // namespace
}  // namespace shell
