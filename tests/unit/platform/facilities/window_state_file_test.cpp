/*
 * Tests the window-state helpers as plain functions: formatting the JSON state file, parsing it
 * strictly or leniently, merging saved maps, turning a live placement into a SavedWindowState,
 * choosing a restored placement against a monitor list, and finding the state directory. The tests
 * chain these together: a map is formatted, parsed back and compared, and a saved state is passed
 * to restored_placement with flags and monitors. SavedWindowState initialisers follow the file's
 * key order: width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen.
 * PhysicalPlacement initialisers are x, y, width, height, maximized, fullscreen, visible,
 * decorated.
 */
#include "platform/facilities/window_state_file.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/core/window.h"

namespace platform {
namespace {

// Shared sample: a maximized, visible, undecorated 1280x860 window at -10,20 whose previous
// position is 100,200. The merge test reuses it as the newer state.
const SavedWindowState kMain{1280, 860, -10, 20, 100, 200, true, true, false, false};

TEST(WindowStateFile, WritesTheExactFormat) {
  // The aux entry holds the extremes of the field types, a width of 2^32-1 and an x of INT32_MIN,
  // to show that both print in full and survive the round trip.
  WindowStateMap states{{"main", kMain},
                        {"aux", SavedWindowState{4294967295u, 1, -2147483647 - 1, 2147483647, 0, 0,
                                                 false, false, true, true}}};
  // The expected text lists labels in ascending order, aux before main, whatever order they were
  // given in. It uses two-space indentation and a fixed key order, and has no newline after the
  // closing brace.
  EXPECT_EQ(format_window_state_file(states),
            "{\n"
            "  \"aux\": {\n"
            "    \"width\": 4294967295,\n"
            "    \"height\": 1,\n"
            "    \"x\": -2147483648,\n"
            "    \"y\": 2147483647,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": true\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 860,\n"
            "    \"x\": -10,\n"
            "    \"y\": 20,\n"
            "    \"prev_x\": 100,\n"
            "    \"prev_y\": 200,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // Parsing the formatted text must give back an equal map, so formatter and parser agree on every
  // field, including the extreme values.
  auto back = parse_window_state_file(format_window_state_file(states));
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(*back, states);
}

TEST(WindowStateFile, ReadsKeysInAnyOrderAndIgnoresExtraKeys) {
  // Keys are matched by name, not by position: width 7 is read although it comes last, and the
  // unknown "extra" key is skipped.
  auto parsed = parse_window_state_file(
      R"({"main": {"fullscreen": false, "decorated": true, "visible": true, "maximized": false,
                   "prev_y": 5, "prev_x": 4, "y": 3, "x": 2, "height": 1, "width": 7, "extra": "x"}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  EXPECT_EQ(parsed->at("main"), (SavedWindowState{7, 1, 2, 3, 4, 5, false, true, true, false}));
  // An empty object is a valid file that describes no windows.
  EXPECT_TRUE(parse_window_state_file("{}").ok());
}

TEST(WindowStateFile, RejectsBadFilesAsAWhole) {
  const std::string good =
      R"("good": {"width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                  "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
  // Builds a file with the valid "good" entry plus one broken "bad" entry, so each case shows that
  // a single bad member fails the whole parse.
  auto with = [&](std::string_view bad_member) {
    return "{" + good + ", \"bad\": {" + std::string(bad_member) + "}}";
  };
  const std::string all_but_width =
      R"("height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,
         "visible": true, "decorated": true, "fullscreen": false)";
  // Each case must fail: empty or non-JSON text, text after the object, a top-level array, a label
  // mapped to a non-object, and width values that are missing, negative, above 32 bits, fractional
  // or quoted. The last two cases give an x just past INT32_MAX and a number where a boolean
  // belongs.
  const std::vector<std::string> cases = {
      "",
      "not json",
      "{" + good + "} trailing",
      "[]",
      "{\"main\": 5}",
      "{" + good + ", \"bad\": []}",
      with(all_but_width),                              // width missing
      with("\"width\": -1, " + all_but_width),          // negative width
      with("\"width\": 4294967296, " + all_but_width),  // beyond 32 bits
      with("\"width\": 800.5, " + all_but_width),       // not an integer
      with("\"width\": \"800\", " + all_but_width),     // a string
      with(R"("width": 1, "height": 1, "x": 2147483648, "y": 0, "prev_x": 0, "prev_y": 0,
              "maximized": false, "visible": true, "decorated": true, "fullscreen": false)"),
      with(R"("width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
              "maximized": 1, "visible": true, "decorated": true, "fullscreen": false)"),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_window_state_file(text).ok()) << text;
  }
}

TEST(WindowStateFile, MergeKeepsOtherLabels) {
  WindowStateMap disk{{"other", SavedWindowState{1, 2, 3, 4, 3, 4, false, true, true, false}},
                      {"main", SavedWindowState{}}};
  // States from running windows replace entries with the same label. A label found only on disk,
  // here "other", is kept unchanged, so the result has 2 entries.
  auto merged = merge_window_states(disk, {{"main", kMain}});
  EXPECT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.at("main"), kMain);
  EXPECT_EQ(merged.at("other"), disk.at("other"));
}

TEST(WindowStateFile, RecordTakesSizeAndPrevPositionFromTheNormalRectangle) {
  PhysicalPlacement normal{50, 60, 1000, 700, false, false, true, true};
  // A window that is neither maximized nor fullscreen is saved from its current placement. The
  // normal rectangle passed in, 1,2,3,4, is ignored, and prev_x/prev_y equal x/y.
  auto s = record_placement(normal, NormalRectangle{1, 2, 3, 4});
  EXPECT_EQ(s, (SavedWindowState{1000, 700, 50, 60, 50, 60, false, true, true, false}))
      << "a normal window is saved as it is";

  PhysicalPlacement maximized{0, 0, 1920, 1080, true, false, true, true};
  // Maximized: x/y come from the maximized placement 0,0, while width, height and prev_x/prev_y
  // come from the normal rectangle, 1000x700 at 50,60. A restore can then put the window back
  // there before maximizing it.
  s = record_placement(maximized, NormalRectangle{50, 60, 1000, 700});
  EXPECT_EQ(s, (SavedWindowState{1000, 700, 0, 0, 50, 60, true, true, true, false}))
      << "x/y where it is, size and prev_* of its normal rectangle";

  PhysicalPlacement fullscreen{0, 0, 1920, 1080, false, true, true, false};
  // With no normal rectangle, everything comes from the current 1920x1080 placement at 0,0: prev_*
  // equal x/y, and decorated=false and fullscreen=true are carried over.
  s = record_placement(fullscreen, std::nullopt);  // unknown: the current placement
  EXPECT_EQ(s, (SavedWindowState{1920, 1080, 0, 0, 0, 0, false, true, false, true}));
}

TEST(WindowStateFile, WellFormedEntriesSurviveABadNeighbour) {
  const SavedWindowState good{10, 20, 30, 40, 30, 40, false, true, true, false};
  std::string text = format_window_state_file({{"good", good}});
  // Inserting just after the opening brace puts a malformed object and a non-object member in
  // front of the valid entry.
  text.insert(1, "\"bad\": {\"width\": -1}, \"odd\": 7, ");
  EXPECT_FALSE(parse_window_state_file(text).ok()) << "strict for restoring";
  // The lenient reader drops only the entries it cannot read and keeps "good". A non-object top
  // level or unparseable text gives an empty map rather than an error.
  EXPECT_EQ(parse_well_formed_window_states(text), (WindowStateMap{{"good", good}}));
  EXPECT_TRUE(parse_well_formed_window_states("[1]").empty());
  EXPECT_TRUE(parse_well_formed_window_states("{ not json").empty());
}

TEST(WindowStateRestore, FlagsSelectWhatIsApplied) {
  const std::vector<MonitorArea> monitors{{0, 0, 1920, 1080}};
  const PhysicalPlacement definition{320, 110, 1280, 860, false, false, true, true};
  const SavedWindowState saved{1000, 700, 10, 20, 10, 20, false, false, false, true};

  // With flags 39, the saved size, position and fullscreen are applied, while visibility and
  // decorations stay as in the definition, as the expectations below show.
  auto restored = restored_placement(definition, saved, WindowStateFlags{39}, monitors);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->width, 1000u);
  EXPECT_EQ(restored->height, 700u);
  EXPECT_EQ(restored->x, 10);
  EXPECT_EQ(restored->y, 20);
  EXPECT_FALSE(restored->maximized);
  EXPECT_TRUE(restored->fullscreen);
  EXPECT_TRUE(restored->visible) << "visibility comes from the definition";
  EXPECT_TRUE(restored->decorated) << "decorations come from the definition";

  // kAll also applies the saved visible=false and decorated=false.
  restored =
      restored_placement(definition, saved, WindowStateFlags{WindowStateFlags::kAll}, monitors);
  ASSERT_TRUE(restored.has_value());
  EXPECT_FALSE(restored->visible);
  EXPECT_FALSE(restored->decorated);

  // kSize applies only the size: x stays at the definition's 320 and fullscreen stays false.
  restored =
      restored_placement(definition, saved, WindowStateFlags{WindowStateFlags::kSize}, monitors);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->x, 320);
  EXPECT_EQ(restored->width, 1000u);
  EXPECT_FALSE(restored->fullscreen);
}

TEST(WindowStateRestore, MaximizedWindowGoesBackToItsPreviousPosition) {
  const std::vector<MonitorArea> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const PhysicalPlacement definition{320, 110, 1280, 860, false, false, true, true};
  const SavedWindowState saved{1280, 1024, 1920, 0, 2100, 150, true, true, true, false};
  // A maximized entry is placed at prev_x/prev_y, 2100,150 on the second monitor, not at its
  // maximized x/y of 1920,0, and it keeps the maximized flag.
  auto restored = restored_placement(definition, saved, WindowStateFlags{39}, monitors);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->maximized);
  EXPECT_EQ(restored->x, 2100);
  EXPECT_EQ(restored->y, 150);
}

TEST(WindowStateRestore, PlacementOnNoMonitorKeepsItsSizeOnThePrimaryMonitor) {
  // The primary monitor is not the first one, and has a panel on top.
  const std::vector<MonitorArea> monitors{{-1280, 0, 1280, 1024, false}, {0, 32, 1920, 1048, true}};
  const PhysicalPlacement definition{320, 110, 1280, 860, false, false, true, true};
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    PhysicalPlacement expected;  // x, y, width, height
  };
  // These cases fix a 50 px visibility margin: 1870 leaves 50 px on screen and is kept, 1871
  // leaves 49 and is moved, and a wholly visible small window is kept. A moved window is centred
  // in the primary work area 0,32 1920x1048: for 1000x700, x = (1920-1000)/2 = 460 and y = 32 +
  // (1048-700)/2 = 206. A larger size is clamped, so 2500x600 becomes 1920x600 at y = 32 +
  // (1048-600)/2 = 256.
  const Case cases[] = {
      {10, 50, 1000, 700, {10, 50, 1000, 700}},          // on the primary monitor: as saved
      {1870, 1030, 1000, 700, {1870, 1030, 1000, 700}},  // exactly the margin visible
      {-1230, 974, 1000, 700, {-1230, 974, 1000, 700}},  // on the other monitor
      {1871, 50, 1000, 700, {460, 206, 1000, 700}},      // 49 px visible: centred, same size
      {3000, 20, 1000, 700, {460, 206, 1000, 700}},      // a monitor that was unplugged
      {20, -5000, 1000, 700, {460, 206, 1000, 700}},
      {5000, 4000, 2500, 1400, {0, 32, 1920, 1048}},  // clamped to the work area
      {5000, 4000, 2500, 600, {0, 256, 1920, 600}},
      {1900, 1060, 20, 20, {1900, 1060, 20, 20}},  // small window, wholly visible
  };
  for (const auto& c : cases) {
    // x/y and prev_* are equal and maximized is false, so the tested position is the window's
    // normal place.
    SavedWindowState saved{c.w, c.h, c.x, c.y, c.x, c.y, false, true, true, false};
    auto restored = restored_placement(definition, saved, WindowStateFlags{39}, monitors);
    ASSERT_TRUE(restored.has_value()) << c.x << "," << c.y;
    EXPECT_EQ(std::tuple(restored->x, restored->y, restored->width, restored->height),
              std::tuple(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  // A maximized window whose normal place is gone: centred there, still maximized.
  SavedWindowState maximized{1000, 700, 3000, 0, 3100, 100, true, true, true, false};
  // The normal place 3100,100 of a maximized window is on no monitor, so it is centred to 460,206
  // like a normal window and the maximized flag is kept.
  auto restored = restored_placement(definition, maximized, WindowStateFlags{39}, monitors);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(std::tuple(restored->x, restored->y, restored->maximized), std::tuple(460, 206, true));
  // Without a primary mark the first monitor stands in.
  const std::vector<MonitorArea> unmarked{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  SavedWindowState gone{1000, 700, 9000, 20, 9000, 20, false, true, true, false};
  // With no monitor marked primary, the first one, 0,0 1920x1080, is used, so y = (1080-700)/2 =
  // 190.
  restored = restored_placement(definition, gone, WindowStateFlags{39}, unmarked);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(std::tuple(restored->x, restored->y), std::tuple(460, 190));

  // With no monitor to check against, and below with a zero width, restored_placement returns
  // nullopt.
  EXPECT_FALSE(restored_placement(definition, gone, WindowStateFlags{39}, {}).has_value())
      << "no monitor at all";
  SavedWindowState no_size{0, 700, 10, 20, 10, 20, false, true, true, false};
  EXPECT_FALSE(restored_placement(definition, no_size, WindowStateFlags{39}, monitors).has_value());
}

TEST(WindowStateRestore, UnknownPositionIsNeitherCheckedNorRecorded) {
  // A backend that cannot place windows restores size and state; the place stays as saved.
  PhysicalPlacement definition{26, 23, 1280, 860, false, false, true, true};
  definition.position_known = false;
  const std::vector<MonitorArea> monitors{{0, 0, 1024, 640, true}};
  const SavedWindowState saved{1000, 700, 1500, 900, 1500, 900, false, true, true, false};
  // The saved 1500,900 lies off the 1024x640 monitor, yet a placement with the saved size is
  // returned, because an unknown position is not checked against monitors.
  auto restored = restored_placement(definition, saved, WindowStateFlags{39}, monitors);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(std::tuple(restored->width, restored->height), std::tuple(1000u, 700u));

  const SavedPosition kept{1500, 900, 200, 150};
  PhysicalPlacement now{26, 23, 1100, 750, false, false, true, true};
  now.position_known = false;
  // When the backend cannot report a position, x/y and prev_* come from the kept SavedPosition.
  // Only the size and the flags come from the window.
  EXPECT_EQ(record_placement(now, NormalRectangle{26, 23, 1100, 750}, kept),
            (SavedWindowState{1100, 750, 1500, 900, 200, 150, false, true, true, false}));
  now.maximized = true;
  now.width = 1024;
  // Maximized with an unknown position: the size still comes from the normal rectangle 1100x750,
  // not from the current width of 1024.
  EXPECT_EQ(record_placement(now, NormalRectangle{26, 23, 1100, 750}, kept),
            (SavedWindowState{1100, 750, 1500, 900, 200, 150, true, true, true, false}));
  now.position_known = true;
  EXPECT_EQ(record_placement(now, NormalRectangle{40, 50, 1100, 750}, kept),
            (SavedWindowState{1100, 750, 26, 23, 40, 50, true, true, true, false}))
      << "a known position is saved as it is";
}

TEST(WindowStateDirectory, FollowsXdgConfigHome) {
  // XDG_CONFIG_HOME is used only when it is absolute, and a trailing slash does not double the
  // separator. A relative or absent value falls back to home plus .config. With neither value, or
  // with an empty identifier, the call fails.
  auto dir =
      window_state_directory("app.id", std::string_view("/x/config/"), std::string_view("/home/u"));
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, "/x/config/app.id");
  dir = window_state_directory("app.id", std::string_view("relative"), std::string_view("/home/u"));
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, "/home/u/.config/app.id");
  dir = window_state_directory("app.id", std::nullopt, std::string_view("/home/u"));
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, "/home/u/.config/app.id");
  EXPECT_FALSE(window_state_directory("app.id", std::nullopt, std::nullopt).ok());
  EXPECT_FALSE(window_state_directory("", std::string_view("/x"), std::nullopt).ok());
}

}  // namespace
}  // namespace platform
