// Activation of the running instance: the deep-link payload, the "open" target, the
// LinkSchemeReceiver's step, and what the two callbacks do with window "main".
#include "src/activation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/backend.h"
#include "platform/core/events.h"
#include "platform/core/state.h"
#include "platform/core/window.h"
#include "platform/facilities/child_process_runner.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "src/state.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_backend.h"
#include "tests/support/platform_testing.h"
#include "tests/support/temp_dir.h"

namespace shell {
namespace {

// Records a failure naming the text when it does not parse.
web::Url parse(std::string_view text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

TEST(DeepLinkPayload, DecodesOnlyArraysOfAbsoluteUrls) {
  struct Case {
    const char* payload;
    std::optional<std::vector<std::string>> hrefs;  // nullopt: the whole payload is dropped
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {R"(["quarlo://open/a?b=1"])", V{"quarlo://open/a?b=1"}},
      {" \n[ \"quarlo://open/a\" ,\t\"quarlo://drive/mount\" ] \r\n",
       V{"quarlo://open/a", "quarlo://drive/mount"}},
      {R"(["QUARLO://open/\u00e4"])", V{"quarlo://open/%C3%A4"}},  // escapes decoded, then parsed
      {R"([])", V{}},
      {R"(["quarlo://open/a", "/relative"])", std::nullopt},
      {R"(["quarlo://open/a", 5])", std::nullopt},
      {R"(["quarlo://open/a", null])", std::nullopt},
      {R"([["quarlo://open/a"]])", std::nullopt},
      {R"("quarlo://open/a")", std::nullopt},
      {R"({"url": "quarlo://open/a"})", std::nullopt},
      {R"(["quarlo://open/a"] x)", std::nullopt},
      {R"(["quarlo://open/a"][])", std::nullopt},
      {R"(["quarlo://open/a",])", std::nullopt},
      {"[\"quarlo://open/a\"] // note", std::nullopt},
      {"[\"quarlo://open/\xFF\"]", std::nullopt},  // not UTF-8
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto urls = decode_url_list(c.payload);
    // Presence is checked first, so a case expected to be dropped never reaches the comparison of
    // values.
    ASSERT_EQ(urls.has_value(), c.hrefs.has_value()) << c.payload;
    if (!urls) continue;
    std::vector<std::string> hrefs;
    for (const auto& url : *urls) hrefs.push_back(url.href());
    EXPECT_EQ(hrefs, *c.hrefs) << c.payload;
  }
}

TEST(OpenLinkTarget, TakesPathAndQueryOfTheLinkOnTheWebApplicationsAddress) {
  struct Case {
    const char* app;
    const char* link;
    const char* target;
  };
  // Worked cases: an empty link path becomes "/", an empty query "?" is kept while the fragment is
  // dropped, dot segments are resolved ("/a/../b/./c" becomes "/b/c"), a space becomes %20 while
  // an encoded %2F stays encoded, and the link's user and port are ignored.
  const Case cases[] = {
      {"https://localhost/", "quarlo://open/some/path?x=1#f", "https://localhost/some/path?x=1"},
      {"https://localhost/", "quarlo://open", "https://localhost/"},
      {"https://localhost/", "quarlo://open/", "https://localhost/"},
      {"https://localhost/", "quarlo://open?", "https://localhost/?"},
      {"https://localhost/", "quarlo://open/a?#f", "https://localhost/a?"},
      {"https://localhost/", "quarlo://open//x", "https://localhost//x"},
      {"https://localhost/", "quarlo://open/a/../b/./c", "https://localhost/b/c"},
      {"https://localhost/", "quarlo://open/a%2Fb c", "https://localhost/a%2Fb%20c"},
      {"https://localhost/", "quarlo://open/q?a='b c'", "https://localhost/q?a=%27b%20c%27"},
      {"https://localhost/", "quarlo://user:pw@open:8080/p", "https://localhost/p"},
      // The web application's own path and query are replaced; its fragment, user and port stay.
      {"https://me@app.test:8443/base/start?old=1#top", "quarlo://open/x",
       "https://me@app.test:8443/x#top"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_link_target(parse(c.app), parse(c.link)).href(), c.target) << c.link;
  }
}

constexpr const char* kAppAddress = "https://localhost/";

// The running application after setup's steps that matter here: the receiver set up, AppUrl
// stored, the deep-link listener registered; window "main" only when a test builds it.
class Activation : public ::testing::Test {
 protected:
  // Plugins are registered before the application is made, and the fake backend is installed as
  // the main loop before the facilities start. AppUrl is stored before the listener, because every
  // expected navigation is built on kAppAddress.
  void SetUp() override {
    platform::AppBuilder builder;
    builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
    builder.register_plugin(std::make_unique<platform::ChildProcessRunner>());
    platform::AppContext context;
    context.config.identifier = "test.quarlo.activation";
    context.config.plugins =
        nlohmann::json::parse(R"({"deep-link": {"desktop": {"schemes": ["quarlo"]}}})");
    app_ = platform::testing::make_app(std::move(builder), std::move(context), &backend_);
    platform::testing::set_main_loop(&backend_);
    ASSERT_TRUE(platform::testing::initialize_facilities(*app_).ok());
    platform::manage_state(*app_, AppUrl{parse(kAppAddress)});
    // As setup's listener does: the application owns it, so it refers to the application weakly.
    auto listener = platform::weak_app_ref(*app_);
    ASSERT_TRUE(platform::listen_event(*app_, platform::kDeepLinkEvent,
                                       platform::EventTarget::any(),
                                       [listener](const platform::Event& event) {
                                         // Once the application is gone the lock fails and the
                                         // event is ignored, so the listener does not keep the
                                         // application alive.
                                         if (auto app = listener.lock())
                                           handle_deep_link(app, event);
                                       })
                    .ok());
  }
  // Removes the fake backend as the main loop before the fixture's members, backend_ among them,
  // are destroyed.
  void TearDown() override { platform::testing::set_main_loop(nullptr); }

  void build_main_window() {
    platform::WindowDefinition definition;
    definition.label = "main";
    auto made = platform::window_builder_from_config(*app_, definition);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(platform::build_window(std::move(made).value()).ok());
    log_.clear();  // the tests look at what follows the window's creation
  }

  // What the guard does on the main thread for one hand-over.
  void hand_over(std::vector<std::string> args) {
    // The receiver step runs first and may emit the deep-link event. That is why the expected logs
    // show navigation and focus before the three activation lines that handle_second_instance
    // produces.
    platform::forward_link_arguments(*app_, args);
    handle_second_instance(app_, std::move(args), "/home/user");
  }

  void deep_link(std::string payload) {
    ASSERT_TRUE(platform::emit_event(*app_, platform::kDeepLinkEvent, std::move(payload)).ok());
  }

  // Declared before backend_, which keeps its address. app_ is declared last and is therefore
  // destroyed first, before the backend it was given.
  std::vector<std::string> log_;
  quarlo_test::FakeBackend backend_{&log_};  // runs posted work at once
  platform::AppRef app_;
};

using Log = std::vector<std::string>;
// The three lines that a full activation of window "main" writes to the log, in this order.
const Log kActivated{"unminimize main", "show main", "focus main"};

TEST_F(Activation, ASecondStartWithoutALinkOnlyActivates) {
  build_main_window();
  // None of these starts forwards a link. There may be nothing after the program path, two
  // arguments, a different scheme, text that is not a URL, or a link split into two arguments. In
  // every case only the activation lines appear.
  const std::vector<std::vector<std::string>> starts = {
      {"/usr/bin/quarlo-desktop"},
      {"/usr/bin/quarlo-desktop", "quarlo://open/a", "quarlo://open/b"},
      {"/usr/bin/quarlo-desktop", "https://localhost/a"},
      {"/usr/bin/quarlo-desktop", "quarlo-other://open/a"},
      {"/usr/bin/quarlo-desktop", "not a url"},
      {"/usr/bin/quarlo-desktop", "quarlo://open/a", "b"},  // "quarlo://open/a|b" as it arrives
  };
  for (const auto& args : starts) {
    log_.clear();
    hand_over(args);
    // The count and the last argument tell the failing start apart.
    EXPECT_EQ(log_, kActivated) << args.size() << " " << args.back();
  }
}

TEST_F(Activation, EachActivationStepRunsEvenWhenTheOneBeforeFailed) {
  build_main_window();
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(kActivated[failing] + " fails");
    log_.clear();
    // The test treats `failing` as the index of the one post the fake refuses, with indices
    // counted from zero for this hand-over. For example, failing = 1 expects "unminimize main"
    // then "focus main".
    backend_.posts = 0;
    backend_.refused_posts = {failing};
    hand_over({"/usr/bin/quarlo-desktop"});
    Log expected = kActivated;
    expected.erase(expected.begin() + failing);
    EXPECT_EQ(log_, expected);
  }
  // Cleared so that no later post is refused.
  backend_.refused_posts.clear();
}

TEST_F(Activation, AnOpenLinkNavigatesAndFocusesBeforeTheActivation) {
  build_main_window();
  hand_over({"/usr/bin/quarlo-desktop", "quarlo://open/some/path?x=1#f"});
  // The "open" link's target is navigated and focused first; the activation follows.
  Log expected{"navigate https://localhost/some/path?x=1", "focus main"};
  expected.insert(expected.end(), kActivated.begin(), kActivated.end());
  EXPECT_EQ(log_, expected);
}

TEST_F(Activation, TheReceiverStoresAndEmitsTheLinkInLowerCase) {
  build_main_window();
  hand_over({"/usr/bin/quarlo-desktop", "QUARLO://open/A"});
  EXPECT_EQ(log_.front(), "navigate https://localhost/A");
  auto& state = platform::lookup_state<platform::LinkSchemeState>(*app_);
  state.with_current([](const std::vector<web::Url>& current) {
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].href(), "quarlo://open/A");
  });
  // A start without a link leaves the stored link as it was.
  hand_over({"/usr/bin/quarlo-desktop"});
  state.with_current([](const std::vector<web::Url>& current) {
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].href(), "quarlo://open/A");
  });
}

TEST_F(Activation, EachLinkOfAPayloadIsHandledInOrderWithAFocusAfterEach) {
  build_main_window();
  deep_link(R"(["quarlo://open/a", "quarlo://elsewhere/b", "quarlo://Open/c", "quarlo://OPEN/d",
                "quarlo:open/e", "quarlo:///f", "quarlo://drive/", "quarlo://drive/mount/",
                "quarlo://drive/Mount", "quarlo://drive", "quarlo://open/g?"])");
  EXPECT_EQ(log_, (Log{"navigate https://localhost/a", "focus main", "focus main", "focus main",
                       "focus main", "focus main", "focus main", "focus main", "focus main",
                       "focus main", "focus main", "navigate https://localhost/g?", "focus main"}));
}

TEST_F(Activation, APayloadThatDoesNotDecodeIsDroppedWhole) {
  build_main_window();
  // "[]" decodes to an empty list, so it logs nothing for a different reason than the three
  // payloads that are dropped.
  for (const char* payload : {R"([])", R"(["quarlo://open/a", "relative"])",
                              R"(["quarlo://open/a", 1])", R"("quarlo://open/a")"}) {
    deep_link(payload);
    EXPECT_EQ(log_, Log{}) << payload;
  }
}

TEST_F(Activation, BeforeWindowMainExistsNothingHappens) {
  // Without window "main", neither the hand-overs nor the deep link produce navigation or
  // activation lines.
  hand_over({"/usr/bin/quarlo-desktop", "quarlo://open/a"});
  hand_over({"/usr/bin/quarlo-desktop"});
  deep_link(R"(["quarlo://open/b"])");
  EXPECT_EQ(log_, Log{});
}

// A missing file gives an empty list, so polling before the helper has written anything is
// harmless.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `path` once at least `count` are there (or once waiting for them is hopeless).
std::vector<std::string> lines_of(const std::string& path, std::size_t count) {
  std::vector<std::string> lines;
  // The lines are read again on each attempt, so the result is the last read, even when `count`
  // was never reached.
  quarlo_test::eventually([&] { return (lines = read_lines(path)).size() >= count; });
  return lines;
}

TEST_F(Activation, OnlyDriveWithThePathMountStartsTheBackgroundMount) {
  const quarlo_test::TempDir tmp("quarlo-activation");
  const std::string& dir = tmp.path();
  const std::string calls = dir + "/net-calls";
  // `quarlo-net` records its arguments and succeeds.
  std::ofstream(dir + "/quarlo-net") << "#!/bin/sh\necho \"$*\" >> " << calls << "\n";
  ::chmod((dir + "/quarlo-net").c_str(), 0755);
  // Points the helper lookup at the temporary directory with the recording script; it is reset at
  // the end of the test.
  platform::set_helper_directory(dir);

  // Without window "main" a mount link is dropped like any other.
  deep_link(R"(["quarlo://drive/mount"])");
  build_main_window();
  // Each mount holds the application until it has its answer, which comes after quarlo-net
  // ended: once the holders are back to these, every mount that was started has been recorded.
  const platform::AppRef held = platform::clone_app_ref(*app_);
  // The baseline use count once no mount is running; each running mount adds to it.
  const long holders = held.use_count();
  deep_link(
      R"(["quarlo://drive/", "quarlo://drive/mount/", "quarlo://drive/Mount", "quarlo://drive",
                "quarlo://Drive/mount", "quarlo://elsewhere/mount", "quarlo://drive/mount?x=1#f"])");
  // Every link is focused at once, without waiting for the mount.
  EXPECT_EQ(log_, Log(7, "focus main"));
  // Exactly one of the seven links started a mount. Its arguments carry the AppUrl's address with
  // "/dav".
  EXPECT_EQ(lines_of(calls, 1),
            (std::vector<std::string>{"use N: https://localhost/dav /persistent:yes"}));
  deep_link(R"(["quarlo://drive/mount"])");
  EXPECT_EQ(lines_of(calls, 2).size(), 2u);
  // Nothing else was started in the meantime.
  EXPECT_TRUE(quarlo_test::eventually([&] { return held.use_count() == holders; }))
      << held.use_count() - holders << " mounts still running";
  EXPECT_EQ(read_lines(calls).size(), 2u);

  // Reset so that other tests do not find this test's helper directory, which is removed with the
  // temporary directory.
  platform::set_helper_directory({});
}

TEST(LinkSchemeReceiverStep, WithoutAConfigurationNothingIsEmitted) {
  platform::AppBuilder builder;
  builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
  platform::AppContext context;
  // The plugin configuration has no "deep-link" entry, so even a link with a valid scheme emits
  // nothing.
  context.config.plugins = nlohmann::json::parse(R"({"updater": {}})");
  platform::AppRef app =
      platform::testing::make_app(std::move(builder), std::move(context), nullptr);
  ASSERT_TRUE(platform::testing::initialize_facilities(*app).ok());
  int heard = 0;
  ASSERT_TRUE(platform::listen_event(*app, platform::kDeepLinkEvent, platform::EventTarget::any(),
                                     [&heard](const platform::Event&) { ++heard; })
                  .ok());
  platform::forward_link_arguments(*app, {"/bin/q", "quarlo://open/a"});
  EXPECT_EQ(heard, 0);
}

TEST(LinkSchemeReceiverStep, EmitsOneElementArraysForConfiguredSchemesOnly) {
  platform::AppBuilder builder;
  builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
  platform::AppContext context;
  context.config.plugins = nlohmann::json::parse(
      R"({"deep-link": {"desktop": [{"schemes": ["quarlo"]}, {"schemes": ["zweite"]}]}})");
  platform::AppRef app =
      platform::testing::make_app(std::move(builder), std::move(context), nullptr);
  ASSERT_TRUE(platform::testing::initialize_facilities(*app).ok());
  std::vector<std::string> payloads;
  ASSERT_TRUE(platform::listen_event(
                  *app, platform::kDeepLinkEvent, platform::EventTarget::any(),
                  [&payloads](const platform::Event& event) { payloads.push_back(event.payload); })
                  .ok());
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"/bin/q"},
      {"/bin/q", "quarlo://open/a", "x"},
      {"/bin/q", "open/a"},
      {"/bin/q", "https://open/a"},
      {"/bin/q", "quarlox://open/a"},
      {"/bin/q", "quarlo://open/a b\"c"},
      {"/bin/q", "Zweite:x"},
      {"/bin/q", "QuArLo://Drive/mount"},
  };
  for (const auto& args : calls) platform::forward_link_arguments(*app, args);
  EXPECT_EQ(payloads, (std::vector<std::string>{R"(["quarlo://open/a%20b%22c"])", R"(["zweite:x"])",
                                                R"(["quarlo://Drive/mount"])"}));
}

TEST(LinkSchemeReceiverStep, OnlyTheProgramsOwnLinkIsKeptForTheWindowOnce) {
  platform::AppBuilder builder;
  builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
  platform::AppContext context;
  context.config.plugins =
      nlohmann::json::parse(R"({"deep-link": {"desktop": {"schemes": ["quarlo"]}}})");
  platform::AppRef app =
      platform::testing::make_app(std::move(builder), std::move(context), nullptr);
  ASSERT_TRUE(platform::testing::initialize_facilities(*app).ok());
  // The test program's own arguments carry no link.
  EXPECT_FALSE(platform::take_launch_link(*app).has_value());

  platform::forward_link_arguments(*app, {"/bin/q", "quarlo://open/handed-over"});
  // A link handed over from another start is not kept as the launch link.
  EXPECT_FALSE(platform::take_launch_link(*app).has_value());
  platform::receive_program_arguments(*app, {"/bin/q", "quarlo://open/a", "quarlo://open/b"});
  // Two links in the program arguments keep nothing.
  EXPECT_FALSE(platform::take_launch_link(*app).has_value());

  std::vector<std::string> payloads;
  // Registered only now, so the payload check covers only the call below.
  ASSERT_TRUE(platform::listen_event(
                  *app, platform::kDeepLinkEvent, platform::EventTarget::any(),
                  [&payloads](const platform::Event& event) { payloads.push_back(event.payload); })
                  .ok());
  platform::receive_program_arguments(*app, {"/bin/q", "QUARLO://open/x?y=1"});
  EXPECT_EQ(payloads, std::vector<std::string>{R"(["quarlo://open/x?y=1"])"});
  auto link = platform::take_launch_link(*app);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->href(), "quarlo://open/x?y=1");
  // The link can be taken once; a second take finds nothing.
  EXPECT_FALSE(platform::take_launch_link(*app).has_value());
}

}  // namespace
}  // namespace shell
