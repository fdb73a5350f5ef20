// The window-state file: its format, reading, merging and the rules for applying a saved
// placement. Pure (platform/posix/whole_file.h reads and replaces the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/normal_rectangle.h"
#include "platform/core/window.h"
#include "web/result.h"

namespace platform {

// Selects the parts of a window's state that are saved and restored.
struct WindowStateFlags {
  static constexpr std::uint32_t kSize = 0x01;
  static constexpr std::uint32_t kPosition = 0x02;
  static constexpr std::uint32_t kMaximized = 0x04;
  static constexpr std::uint32_t kVisible = 0x08;
  static constexpr std::uint32_t kDecorations = 0x10;
  static constexpr std::uint32_t kFullscreen = 0x20;
  static constexpr std::uint32_t kAll = 0x3f;

  std::uint32_t bits = kAll;
  constexpr bool has(std::uint32_t flag) const { return (bits & flag) != 0; }
};

inline constexpr std::string_view kDefaultWindowStateFileName = ".window-state.json";

// One window's saved state, in physical pixels. x/y are the window's position when it was saved,
// maximized or full screen included (then usually the monitor's corner). width/height and
// prev_x/prev_y are its last normal rectangle: where and how large it was when last neither
// maximized nor full screen (for a normal window its current size, and prev_* equal to x/y).
// A maximized window is restored at prev_* with that size, and then maximized.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// By window label.
using WindowStateMap = std::map<std::string, SavedWindowState>;

// A JSON object with one member per label; each member holds the keys "width", "height", "x",
// "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen" in this order;
// indented by two spaces.
std::string format_window_state_file(const WindowStateMap& states);

// The whole file or an error: text that is not JSON, not an object, or any member that lacks a
// key or holds a value of the wrong type or range makes the whole file unusable.
web::Result<WindowStateMap> parse_window_state_file(std::string_view text);
// The well-formed members only; a text that is not a JSON object gives none. For keeping the
// other windows' states when the file is written again.
WindowStateMap parse_well_formed_window_states(std::string_view text);

// `on_disk` with every label of `recorded` replaced or added; other labels are kept.
WindowStateMap merge_window_states(WindowStateMap on_disk, const WindowStateMap& recorded);

// A window's place as the file keeps it: x/y and prev_x/prev_y.
struct SavedPosition {
  std::int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
};

// What to save for a window whose placement is `now`. `normal` is its last normal rectangle,
// when known; it gives the size and prev_x/prev_y of a maximized or full-screen window. Where the
// backend does not know the position (`now.position_known` false), x/y and prev_x/prev_y are
// `kept` instead: the place saved before, or the one the window was created at.
SavedWindowState record_placement(const PhysicalPlacement& now,
                                  std::optional<NormalRectangle> normal,
                                  std::optional<SavedPosition> kept = std::nullopt);

// A rectangle counts as on screen when it overlaps one monitor by at least this many pixels in
// each direction (or by its whole extent when it is smaller).
inline constexpr std::uint32_t kVisibleMargin = 50;
bool lies_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                     std::span<const MonitorArea> monitors);

// `current` (the window as its definition built it) with the parts selected by `flags` taken
// from `saved`. A saved maximized or full-screen window is placed at its previous position.
// When the resulting rectangle lies on no monitor, the saved size, clamped to the primary
// monitor's work area (the first one when none is marked primary), is centred there; nothing is
// applied (nullopt) when there is no monitor at all. Where the backend does not know positions
// (`current.position_known` false) the place is not checked.
std::optional<PhysicalPlacement> restored_placement(const PhysicalPlacement& current,
                                                    const SavedWindowState& saved,
                                                    WindowStateFlags flags,
                                                    std::span<const MonitorArea> monitors);

// The directory of the file: "$XDG_CONFIG_HOME/<identifier>" when XDG_CONFIG_HOME is an absolute
// path, else "<home>/.config/<identifier>". An error when neither gives an absolute path or the
// identifier is empty.
web::Result<std::string> window_state_directory(std::string_view identifier,
                                                std::optional<std::string_view> xdg_config_home,
                                                std::optional<std::string_view> home);

// The most of a window-state file that is read; a longer file does not parse.
inline constexpr std::size_t kMaxWindowStateFileBytes = std::size_t{1} << 20;

}  // namespace platform
