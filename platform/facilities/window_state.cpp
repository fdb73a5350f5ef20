#include "platform/facilities/window_state.h"

#include <cstdlib>

namespace platform {

namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

WindowStateMap read_states(const std::string& path) {
  auto text = read_text_file(path);
  if (!text || !text->has_value()) return {};
  auto parsed = parse_window_state_file(**text);
  if (!parsed) return {};
  return std::move(parsed.value());
}

}  // namespace

web::Result<void> WindowStateKeeper::initialize(App& app) {
  auto directory = window_state_directory(app.app_config().identifier, environment("XDG_CONFIG_HOME"),
                                          environment("HOME"));
  if (!directory) return {};  // nothing is restored or saved
  directory_ = std::move(directory.value());
  saved_ = read_states(*directory_ + "/" + options_.filename);
  return {};
}

void WindowStateKeeper::on_window_created(const HostWindow& window) {
  const std::string& label = window.label();
  PhysicalPlacement current = window_placement(window);
  if (auto it = saved_.find(label); it != saved_.end()) {
    AppRef app = window.app();
    if (app) {
      const auto monitors = available_monitors(*app);
      if (auto restored = restored_placement(current, it->second, options_.flags, monitors)) {
        apply_window_placement(window, *restored);
        current = *restored;
        if (current.maximized || current.fullscreen) {
          normal_positions_[label] = {it->second.prev_x, it->second.prev_y};
        }
      }
    }
  }
  if (!current.maximized && !current.fullscreen) normal_positions_[label] = {current.x, current.y};
}

void WindowStateKeeper::on_window_closing(const HostWindow& window) {
  const std::string& label = window.label();
  std::optional<Position> normal;
  if (auto it = normal_positions_.find(label); it != normal_positions_.end()) normal = it->second;
  recorded_.insert_or_assign(label, record_placement(window_placement(window), normal));
}

void WindowStateKeeper::on_exit(App&) {
  if (!directory_ || recorded_.empty()) return;
  if (!create_directories(*directory_)) return;
  const std::string path = *directory_ + "/" + options_.filename;
  // Read again: the labels of other windows stay as the file has them now.
  WindowStateMap states = merge_window_states(read_states(path), recorded_);
  // A failed write leaves the previous file; there is nobody left to tell.
  (void)write_file_atomically(path, format_window_state_file(states));
}

}  // namespace platform
