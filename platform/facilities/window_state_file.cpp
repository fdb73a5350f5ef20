/*
 * Converts window-state maps to and from JSON text and decides what to save for a window and what
 * placement a saved entry yields. format_window_state_file writes exactly the keys that read_entry
 * demands, and both parsers share read_entry, so the strict and the lenient reading accept the
 * same entry shape. record_placement builds an entry from a live placement; restored_placement
 * works the other way and calls lies_on_monitor to decide whether the saved place may stay. The
 * functions share no state and touch no files.
 */
#include "platform/facilities/window_state_file.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/core/user_dirs.h"
#include "platform/core/window.h"

namespace platform {

namespace {

using ordered_json = nlohmann::ordered_json;

// Only JSON integers pass; floats, strings and booleans fail. Each value is range-checked against
// Int before the cast, so -1 read into uint32_t or 3000000000 into int32_t returns false instead
// of wrapping. On failure `out` is left untouched.
template <class Int>
bool read_integer(const nlohmann::json& object, const char* key, Int& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  // Checked first because a non-negative value above INT64_MAX fits only the unsigned read.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(value);
    return true;
  }
  auto value = it->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return false;
  }
  out = static_cast<Int>(value);
  return true;
}

bool read_bool(const nlohmann::json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// The overlap of [a, a + a_len) and [b, b + b_len), in 64-bit arithmetic.
std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  // Ranges that are apart give a negative difference, clamped to 0: [0,100) and [150,250) give
  // min(100,250) - max(0,150) = -50, hence 0.
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

}  // namespace

std::string format_window_state_file(const WindowStateMap& states) {
  // ordered_json keeps keys in insertion order, so each entry's keys come out in the order written
  // below; labels follow the map's sorted order.
  ordered_json root = ordered_json::object();
  for (const auto& [label, s] : states) {
    ordered_json entry = ordered_json::object();
    entry["width"] = s.width;
    entry["height"] = s.height;
    entry["x"] = s.x;
    entry["y"] = s.y;
    entry["prev_x"] = s.prev_x;
    entry["prev_y"] = s.prev_y;
    entry["maximized"] = s.maximized;
    entry["visible"] = s.visible;
    entry["decorated"] = s.decorated;
    entry["fullscreen"] = s.fullscreen;
    root[label] = std::move(entry);
  }
  return root.dump(2);
}

namespace {

// Short-circuits at the first missing or invalid key, so `s` may be partly filled when this
// returns false; both callers then discard it.
bool read_entry(const nlohmann::json& entry, SavedWindowState& s) {
  return entry.is_object() && read_integer(entry, "width", s.width) &&
         read_integer(entry, "height", s.height) && read_integer(entry, "x", s.x) &&
         read_integer(entry, "y", s.y) && read_integer(entry, "prev_x", s.prev_x) &&
         read_integer(entry, "prev_y", s.prev_y) && read_bool(entry, "maximized", s.maximized) &&
         read_bool(entry, "visible", s.visible) && read_bool(entry, "decorated", s.decorated) &&
         read_bool(entry, "fullscreen", s.fullscreen);
}

}  // namespace

web::Result<WindowStateMap> parse_window_state_file(std::string_view text) {
  // Invalid text yields a discarded value instead of an exception.
  nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return web::make_error("window state: not JSON");
  if (!root.is_object()) return web::make_error("window state: not a JSON object");
  WindowStateMap states;
  for (const auto& [label, entry] : root.items()) {
    SavedWindowState s;
    if (!read_entry(entry, s)) {
      // One bad member rejects the whole file.
      return web::make_error("window state: " + label + " has a missing or invalid value");
    }
    states.emplace(label, s);
  }
  return states;
}

WindowStateMap parse_well_formed_window_states(std::string_view text) {
  // A discarded value is not an object, so text that is not JSON also gives the empty map.
  nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  WindowStateMap states;
  if (!root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    SavedWindowState s;
    if (read_entry(entry, s)) states.emplace(label, s);
  }
  return states;
}

WindowStateMap merge_window_states(WindowStateMap on_disk, const WindowStateMap& recorded) {
  // `recorded` wins for a shared label: on_disk {main, help} with recorded {main} keeps help and
  // replaces main.
  for (const auto& [label, state] : recorded) on_disk.insert_or_assign(label, state);
  return on_disk;
}

SavedWindowState record_placement(const PhysicalPlacement& now,
                                  std::optional<NormalRectangle> normal,
                                  std::optional<SavedPosition> kept) {
  SavedWindowState s;
  s.width = now.width;
  s.height = now.height;
  s.x = now.x;
  s.y = now.y;
  s.prev_x = now.x;
  s.prev_y = now.y;
  s.maximized = now.maximized;
  s.fullscreen = now.fullscreen;
  s.visible = now.visible;
  s.decorated = now.decorated;
  // Example: maximized at 0,0 as 1920x1040 with normal 100,80 800x600 saves x/y 0,0, prev 100,80
  // and size 800x600. A normal rectangle with a zero side leaves the current size.
  if ((now.maximized || now.fullscreen) && normal) {
    s.prev_x = normal->x;
    s.prev_y = normal->y;
    if (normal->width > 0 && normal->height > 0) {
      s.width = normal->width;
      s.height = normal->height;
    }
  }
  // `kept` replaces all four position fields, including the prev_* just taken from `normal`.
  if (!now.position_known && kept) {
    s.x = kept->x;
    s.y = kept->y;
    s.prev_x = kept->prev_x;
    s.prev_y = kept->prev_y;
  }
  return s;
}

bool lies_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                     std::span<const MonitorArea> monitors) {
  if (width == 0 || height == 0) return false;
  // A window smaller than the margin must overlap by its full extent: 30 pixels wide needs 30.
  const std::int64_t need_w = std::min<std::int64_t>(kVisibleMargin, width);
  const std::int64_t need_h = std::min<std::int64_t>(kVisibleMargin, height);
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorArea& m) {
    // Both axes must overlap the same monitor. Example: x=-780, width 800 against a monitor at 0
    // with width 1920 overlaps by 20, short of 50.
    return overlap(x, width, m.x, m.width) >= need_w && overlap(y, height, m.y, m.height) >= need_h;
  });
}

std::optional<PhysicalPlacement> restored_placement(const PhysicalPlacement& current,
                                                    const SavedWindowState& saved,
                                                    WindowStateFlags flags,
                                                    std::span<const MonitorArea> monitors) {
  // Parts not selected by `flags` keep the values from `current`.
  PhysicalPlacement result = current;
  if (flags.has(WindowStateFlags::kSize)) {
    result.width = saved.width;
    result.height = saved.height;
  }
  if (flags.has(WindowStateFlags::kPosition)) {
    // For such a window prev_* hold the normal rectangle's place, as record_placement stores it.
    const bool away = saved.maximized || saved.fullscreen;
    result.x = away ? saved.prev_x : saved.x;
    result.y = away ? saved.prev_y : saved.y;
  }
  if (flags.has(WindowStateFlags::kMaximized)) result.maximized = saved.maximized;
  if (flags.has(WindowStateFlags::kFullscreen)) result.fullscreen = saved.fullscreen;
  if (flags.has(WindowStateFlags::kVisible)) result.visible = saved.visible;
  if (flags.has(WindowStateFlags::kDecorations)) result.decorated = saved.decorated;
  // A zero side, e.g. a saved width of 0 taken under kSize, means nothing is applied.
  if (result.width == 0 || result.height == 0) return std::nullopt;
  if (!current.position_known ||
      lies_on_monitor(result.x, result.y, result.width, result.height, monitors)) {
    return result;
  }
  // Reached only when the rectangle is off every monitor.
  if (monitors.empty()) return std::nullopt;
  // The monitor it was on is gone: keep the size, on the primary monitor.
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const MonitorArea& m) { return m.primary; });
  const MonitorArea& area = primary != monitors.end() ? *primary : monitors.front();
  result.width = std::min(result.width, area.width);
  result.height = std::min(result.height, area.height);
  // After clamping the difference is non-negative and done in 64 bits: area x=0, width 1920,
  // window 800 gives x = 560.
  result.x = static_cast<std::int32_t>(area.x + (std::int64_t{area.width} - result.width) / 2);
  result.y = static_cast<std::int32_t>(area.y + (std::int64_t{area.height} - result.height) / 2);
  return result;
}

web::Result<std::string> window_state_directory(std::string_view identifier,
                                                std::optional<std::string_view> xdg_config_home,
                                                std::optional<std::string_view> home) {
  auto directory = user_directory(identifier, xdg_config_home, home, ".config");
  // The helper's error text is kept, prefixed with the file's name.
  if (!directory) return web::make_error("window state: " + directory.error_text());
  return directory;
}

}  // namespace platform
