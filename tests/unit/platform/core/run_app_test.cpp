// The application's life on a fake backend: facility set-up, the ready step, windows, exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/backend.h"
#include "platform/core/facility.h"
#include "platform/core/tasks.h"
#include "platform/core/window.h"
#include "tests/support/fake_backend.h"
#include "tests/support/platform_testing.h"

namespace {

using quarlo_test::FakeBackend;
using quarlo_test::Posting;

// A facility that appends each life-cycle call to a shared log. With fail set, initialize returns
// the error "no <name>".
struct Recorder final : platform::Facility {
  Recorder(std::string name, std::vector<std::string>* log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string_view name() const override { return name_; }
  quarlo::Result<void> initialize(platform::App&) override {
    log_->push_back("initialize " + name_);
    if (fail_) return quarlo::make_error("no " + name_);
    // Work for the main thread before any loop exists (as a hand-over that arrives early).
    if (name_ == "a") {
      auto* log = log_;
      // Posting is accepted here although no loop exists yet. The death test's log shows the task
      // running only after the setup hook, and the error test shows the posted work dropped when
      // start-up fails.
      bool posted = platform::post_to_main_thread([log] { log->push_back("task of a"); });
      log_->push_back(posted ? "a posted" : "a could not post");
    }
    return {};
  }
  std::vector<std::string> page_scripts() const override { return {"/* " + name_ + " */"}; }
  void on_window_created(const platform::HostWindow& window) override {
    log_->push_back(name_ + " created " + window.label());
  }
  void on_window_closing(const platform::HostWindow& window) override {
    log_->push_back(name_ + " closing " + window.label());
  }
  void on_exit(platform::App&) override {
    log_->push_back(name_ + " exit");
    // The process ends right after the exit steps: the test reads the log from standard error.
    if (name_ == "b") {
      std::string all;
      for (const auto& line : *log_) all += line + "\n";
      std::fputs(all.c_str(), stderr);
    }
  }
  std::string name_;
  std::vector<std::string>* log_;
  bool fail_;
};

// "auto" is created at start-up. "main" has create set to false and is left for the setup hook,
// which builds it from windows[1].
platform::AppContext context_with_windows() {
  platform::AppContext context;
  platform::WindowDefinition automatic;
  automatic.label = "auto";
  platform::WindowDefinition manual;
  manual.label = "main";
  manual.create = false;
  context.config.app.windows = {automatic, manual};
  return context;
}

// Runs the app with recorders "a" then "b", the given hook, and a loader that logs "backend
// loaded" and returns a FakeBackend. Once in the loop, the backend closes every window, so the
// loop ends right after start.
void run(std::vector<std::string>& log, platform::SetupHook hook) {
  platform::AppBuilder builder = platform::default_app_builder();
  builder.register_plugin(std::make_unique<Recorder>("a", &log));
  builder.register_plugin(std::make_unique<Recorder>("b", &log));
  builder.set_setup_hook(std::move(hook));
  auto result = platform::detail::run_app_with_backend(
      std::move(builder), context_with_windows(),
      [&log]() -> quarlo::Result<std::unique_ptr<platform::Backend>> {
        log.push_back("backend loaded");
        auto backend = std::make_unique<FakeBackend>(&log, Posting::queued);
        backend->in_loop = [](FakeBackend& loop) {
          // Each close reaches both facilities' on_window_closing, as the "a closing auto" lines
          // of the expected log show.
          for (auto& window : loop.windows) window->close();
        };
        return std::unique_ptr<platform::Backend>(std::move(backend));
      });
  // This line runs only if run_app_with_backend returns. The success test's pattern ends at "b
  // exit", so it must not appear there.
  std::fprintf(stderr, "returned: %s\n", result ? "ok" : result.error_text().c_str());
}

// Expected order: facilities initialize before the backend loads. The "auto" window is created,
// announced to each facility and presented; then the hook builds "main"; then a's early task runs,
// followed by the focus, the closing of both windows in creation order, the loop's end, and each
// facility's exit.
TEST(RunAppDeathTest, RunsTheLifeCycleInOrderAndExitsWithZero) {
  auto body = [] {
    std::vector<std::string> log;
    run(log, [&log](platform::App& app) -> quarlo::Result<void> {
      log.push_back("setup");
      // The automatic window exists already; the hook builds "main" itself.
      EXPECT_TRUE(platform::get_host_window(platform::clone_app_ref(app), "auto"));
      auto builder = platform::window_builder_from_config(app, app.app_config().app.windows[1]);
      if (!builder) return builder.error();
      auto window = platform::build_window(std::move(builder).value());
      if (!window) return window.error();
      if (!platform::focus_window(*window)) return quarlo::make_error("focus failed");
      auto again = platform::window_builder_from_config(app, app.app_config().app.windows[1]);
      // A second window labelled "main" must not be built; if it were, the hook's error would
      // change the exit and the log.
      if (platform::build_window(std::move(again).value())) {
        return quarlo::make_error("a second window main was built");
      }
      return {};
    });
  };
  // The trailing $ requires that nothing follows b's exit line, so the process exits with code 0
  // during the exit steps.
  EXPECT_EXIT(body(), testing::ExitedWithCode(0),
              "initialize a\na posted\ninitialize b\n"
              "backend loaded\nloop created\n"
              "create auto\na created auto\nb created auto\npresent auto\n"
              "setup\n"
              "create main\na created main\nb created main\npresent main\n"
              "task of a\nfocus main\n"
              "a closing auto\nb closing auto\na closing main\nb closing main\n"
              "loop ended\n"
              "a exit\nb exit\n$");
}

// The hook's error stops the process with a fixed prefix followed by the hook's own text.
TEST(RunAppDeathTest, ASetupErrorIsAFatalStop) {
  auto body = [] {
    std::vector<std::string> log;
    run(log, [](platform::App&) -> quarlo::Result<void> {
      return quarlo::make_error("quarlo.conf.json: app.windows ist leer");
    });
  };
  EXPECT_DEATH(body(),
               "Failed to setup app: error encountered during setup hook: quarlo.conf.json: "
               "app.windows ist leer");
}

// The facilities are set up before the backend is loaded: when one fails (or ends the process, as
// a second start does) the backend is never loaded. A backend that cannot be had is an error
// after the set-up, and the work posted meanwhile is dropped.
TEST(RunApp, ErrorsOfAFacilityOrOfTheBackendAreReturnedBeforeAnyLoop) {
  struct Case {
    bool facility_fails;
    std::vector<std::string> log;
    std::string error;
  };
  // First case: "a" fails, so "b" is never initialized and the backend is never asked. Second
  // case: both initialize, then the backend is asked and its error text is returned unchanged.
  const Case cases[] = {
      {true, {"initialize a"}, "no a"},
      {false,
       {"initialize a", "a posted", "initialize b", "backend asked"},
       "cannot load the windowing backend: gone"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    bool hook_ran = false;
    platform::AppBuilder builder = platform::default_app_builder();
    builder.register_plugin(std::make_unique<Recorder>("a", &log, c.facility_fails));
    builder.register_plugin(std::make_unique<Recorder>("b", &log));
    builder.set_setup_hook([&](platform::App&) -> quarlo::Result<void> {
      hook_ran = true;
      return {};
    });
    auto result = platform::detail::run_app_with_backend(
        std::move(builder), platform::AppContext{},
        [&log]() -> quarlo::Result<std::unique_ptr<platform::Backend>> {
          log.push_back("backend asked");
          return quarlo::make_error("cannot load the windowing backend: gone");
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error_text(), c.error);
    // In neither case does the setup hook run.
    EXPECT_FALSE(hook_ran);
    EXPECT_EQ(log, c.log);
    // After the failed start the task posted by "a" is gone, and posting is refused again.
    EXPECT_FALSE(platform::post_to_main_thread([] {}));
  }
}

// The default builder handles no command, so "app_url" is refused, and its setup hook succeeds.
TEST(AppBuilder, DefaultsKnowNoCommandAndDoNothing) {
  platform::AppRef app = platform::testing::make_app(platform::default_app_builder());
  platform::CommandRequest request;
  request.command = "app_url";
  request.window_label = request.webview_label = "main";
  EXPECT_FALSE(platform::testing::handle_command(*app, std::move(request)));
  EXPECT_TRUE(platform::testing::run_setup_hook(*app));
}

// Without a running loop, build_window fails even for a valid builder; an empty label is refused
// already when the builder is made. add_window gives a HostWindow without a native window, so show
// and navigate fail.
TEST(Windows, BuildingNeedsTheLoopAndOperationsFailOnClosedWindows) {
  platform::AppRef app = platform::testing::make_app(platform::default_app_builder());
  auto builder = platform::window_builder_from_config(*app, platform::WindowDefinition{});
  ASSERT_TRUE(builder);
  EXPECT_FALSE(platform::build_window(std::move(builder).value()));
  platform::WindowDefinition unnamed;
  unnamed.label.clear();
  EXPECT_FALSE(platform::window_builder_from_config(*app, unnamed));
  platform::HostWindow gone = platform::testing::add_window(*app, "gone");  // no native window
  EXPECT_FALSE(platform::show_window(gone));
  EXPECT_FALSE(platform::navigate_webview(gone, web::Url::parse("https://example.org/").value()));
}

}  // namespace
