// The WindowStateKeeper inside the platform's window life cycle, on a backend without display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/window.h"
#include "platform/facilities/window_state.h"
#include "tests/support/fake_backend.h"
#include "tests/support/platform_testing.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using quarlo_test::FakeBackend;
using quarlo_test::FakeWindow;

constexpr const char* kIdentifier = "test.quarlo.keeper";

// Fixture for whole-application runs. SetUp points XDG_CONFIG_HOME into the temporary directory so
// the state file is written there, and TearDown removes the variable so later tests do not inherit
// it.
class KeeperRun : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  // The path where the keeper is expected to write, built from the config home, the identifier and
  // a fixed file name. Tests read it and also prepare it directly.
  std::string state_file() const {
    return home_ + "/config/" + kIdentifier + "/.window-state.json";
  }

  // One run of the application as the event loop drives it: the facility is set up, window "main"
  // is built from its definition, `user` changes its placement, the window is closed and the
  // application ends normally. Returns the window as the backend saw it.
  std::shared_ptr<FakeWindow> run(const std::function<void(FakeWindow&)>& user,
                                  std::uint32_t flags = 39) {
    // A new backend for each call makes every run start like a fresh process, while the state file
    // under home_ persists between the runs of one test.
    backend_ = std::make_unique<FakeBackend>();
    AppBuilder builder;
    builder.register_plugin(
        std::make_unique<WindowStateKeeper>(WindowStateOptions{.flags = WindowStateFlags{flags}}));
    AppContext context;
    context.config.identifier = kIdentifier;
    AppRef app = testing::make_app(std::move(builder), std::move(context), backend_.get());
    // Facilities are initialised before the window is built, so a saved state can be applied to
    // the new window, as the later tests expect.
    EXPECT_TRUE(testing::initialize_facilities(*app).ok());

    WindowDefinition definition;
    definition.label = "main";
    definition.width = 1280;
    definition.height = 860;
    auto made = window_builder_from_config(*app, definition);
    EXPECT_TRUE(made.ok());
    auto built = build_window(std::move(made).value());
    EXPECT_TRUE(built.ok());
    auto window = backend_->windows.back();
    user(*window);
    // Closing the only window is expected to quit the application. exit_facilities then runs the
    // keeper's exit path, which writes the state file that the tests read back.
    window->callbacks.closing();
    EXPECT_TRUE(backend_->quit_called);
    testing::exit_facilities(*app);
    return window;
  }

  quarlo_test::TempDir tmp_{"quarlo-keeper"};
  // home_ is initialised from tmp_, so tmp_ must stay declared before it.
  const std::string home_ = tmp_.path();
  std::unique_ptr<FakeBackend> backend_;
};

// Reads a whole file into a string so its text can be passed to parse_window_state_file.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(KeeperRun, SavesOnExitAndRestoresBeforeTheFirstShow) {
  auto first = run([](FakeWindow& w) {
    w.current.x = 300;
    w.current.y = 200;
    w.current.width = 1000;
    w.current.height = 700;
  });
  // With no state file, nothing is applied, and the save at exit records the placement the user
  // set.
  EXPECT_TRUE(first->applied.empty()) << "no file yet: the definition's placement stays";

  auto saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(saved->at("main"),
            (SavedWindowState{1000, 700, 300, 200, 300, 200, false, true, true, false}));

  // Second run: the user maximizes the restored window and closes it.
  run([](FakeWindow& w) {
    // The saved 1000x700 at 300,200 was applied once while the window was built, so the current
    // placement already shows it.
    ASSERT_EQ(w.applied.size(), 1u);
    EXPECT_EQ(w.current.x, 300);
    EXPECT_EQ(w.current.width, 1000u);
    w.current = PhysicalPlacement{0, 0, 1920, 1080, true, false, true, true};
  });
  saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  // The user set no normal rectangle here, so the saved size and prev_* are those of the restored
  // placement, while x/y are the maximized 0,0.
  EXPECT_EQ(saved->at("main"),
            (SavedWindowState{1000, 700, 0, 0, 300, 200, true, true, true, false}))
      << "size and prev_x/prev_y of the restored normal rectangle, x/y where it is";

  // Third run: restored maximized, at the position it had before.
  run([](FakeWindow& w) {
    ASSERT_EQ(w.applied.size(), 1u);
    EXPECT_TRUE(w.applied[0].maximized);
    // A maximized entry is applied at prev_x/prev_y, its normal position, together with the
    // maximized flag.
    EXPECT_EQ(w.applied[0].x, 300);
    EXPECT_EQ(w.applied[0].y, 200);
    EXPECT_FALSE(w.applied_after_present) << "restored before the window is first shown";
  });
}

TEST_F(KeeperRun, KeepsOtherLabelsAndIgnoresBadOrOffScreenState) {
  fs::create_directories(fs::path(state_file()).parent_path());
  std::ofstream(state_file()) << format_window_state_file(
      {{"other", SavedWindowState{10, 20, 30, 40, 30, 40, false, false, false, false}},
       {"main", SavedWindowState{800, 600, 5000, 5000, 5000, 5000, false, true, true, false}}});
  run([](FakeWindow& w) {
    // 800x600 at 5000,5000 lies on no monitor. The expected 560,240 is what centring 800x600 on a
    // 1920x1080 area at the origin gives: (1920-800)/2 and (1080-600)/2.
    ASSERT_EQ(w.applied.size(), 1u) << "a placement on no monitor keeps its size";
    EXPECT_EQ(std::tuple(w.applied[0].x, w.applied[0].y, w.applied[0].width, w.applied[0].height),
              std::tuple(560, 240, 800u, 600u))
        << "centred on the monitor that is there";
    w.current.x = 10;
  });
  auto saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->at("other"),
            (SavedWindowState{10, 20, 30, 40, 30, 40, false, false, false, false}));
  // The exit save merged the new main state into the "other" entry that was already on disk.
  EXPECT_EQ(saved->at("main").x, 10);

  // This file fails strict parsing, so nothing is applied, and the exit writes a fresh file that
  // holds only main.
  std::ofstream(state_file(), std::ios::trunc) << "{\"main\": {\"width\": -1}}";
  run([](FakeWindow& w) { EXPECT_TRUE(w.applied.empty()) << "a bad file is ignored"; });
  saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok()) << "replaced by a good file on the normal exit";
  EXPECT_EQ(saved->size(), 1u);
}

TEST_F(KeeperRun, MaximizedWindowKeepsTheNormalRectangleItWasLastMovedTo) {
  // The user moves and resizes the window after it was created, then maximizes it.
  run([](FakeWindow& w) {
    // The normal rectangle differs from the creation placement, so the saved size and prev_* must
    // follow it, not the definition's 1280x860.
    w.normal = NormalRectangle{400, 250, 900, 640};
    w.current = PhysicalPlacement{0, 0, 1920, 1080, true, false, true, true};
  });
  auto saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->at("main"),
            (SavedWindowState{900, 640, 0, 0, 400, 250, true, true, true, false}));
  // Next run: placed at the normal rectangle, then maximized.
  run([](FakeWindow& w) {
    ASSERT_EQ(w.applied.size(), 1u);
    const PhysicalPlacement& p = w.applied[0];
    EXPECT_EQ((NormalRectangle{p.x, p.y, p.width, p.height}),
              (NormalRectangle{400, 250, 900, 640}));
    EXPECT_TRUE(p.maximized);
  });
}

TEST_F(KeeperRun, APositionTheBackendCannotTellIsNotSaved) {
  // Returns a user step that reports, with the given width, a placement whose position the backend
  // marks as unknown.
  auto wayland = [](int width) {
    return [width](FakeWindow& w) {
      w.current = PhysicalPlacement{26, 23, static_cast<std::uint32_t>(width), 700};
      w.current.position_known = false;
      w.normal = NormalRectangle{26, 23, static_cast<std::uint32_t>(width), 700};
    };
  };
  run(wayland(1000));  // first run: the place it was created at
  auto saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  // The saved x/y is 100,50, not the 26,23 the window reports, because an unknown position is not
  // recorded.
  EXPECT_EQ(saved->at("main"),
            (SavedWindowState{1000, 700, 100, 50, 100, 50, false, true, true, false}));

  std::ofstream(state_file(), std::ios::trunc) << format_window_state_file(
      {{"main", SavedWindowState{1000, 700, 0, 0, 300, 200, true, true, true, false}}});
  run(wayland(1100));  // a later run: the saved place stays, the size is the new one
  saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok());
  // x/y and prev_* stay as in the prepared file, while the width of 1100 and maximized=false come
  // from this run.
  EXPECT_EQ(saved->at("main"),
            (SavedWindowState{1100, 700, 0, 0, 300, 200, false, true, true, false}));
}

TEST_F(KeeperRun, ExitDropsOnlyTheMalformedEntriesOfOtherWindows) {
  const SavedWindowState other{10, 20, 30, 40, 30, 40, false, false, false, false};
  fs::create_directories(fs::path(state_file()).parent_path());
  std::string text = format_window_state_file({{"other", other}});
  // Inserted after the opening brace, the "broken" entry has a string width, which makes the whole
  // file fail strict parsing.
  text.insert(1, "\"broken\": {\"width\": \"wide\"}, ");
  std::ofstream(state_file()) << text;
  run([](FakeWindow& w) {
    EXPECT_TRUE(w.applied.empty()) << "the strict reading at start restores nothing";
    w.current.x = 77;
  });
  auto saved = parse_window_state_file(slurp(state_file()));
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  // At exit, the lenient reading keeps "other" and drops "broken", so two entries remain: other
  // and main.
  EXPECT_EQ(saved->size(), 2u);
  EXPECT_EQ(saved->at("other"), other);
  EXPECT_EQ(saved->at("main").x, 77);
}

TEST_F(KeeperRun, NeverRestoresVisibilityOrDecorationsWithTheShellsFlags) {
  fs::create_directories(fs::path(state_file()).parent_path());
  std::ofstream(state_file()) << format_window_state_file(
      {{"main", SavedWindowState{900, 650, 20, 30, 20, 30, false, false, false, true}}});
  // This run uses the default flags 39, under which the saved visible=false and decorated=false
  // are not applied, while fullscreen and size are.
  run([](FakeWindow& w) {
    ASSERT_EQ(w.applied.size(), 1u);
    EXPECT_TRUE(w.applied[0].visible);
    EXPECT_TRUE(w.applied[0].decorated);
    EXPECT_TRUE(w.applied[0].fullscreen);
    EXPECT_EQ(w.applied[0].width, 900u);
  });
}

}  // namespace
}  // namespace platform
