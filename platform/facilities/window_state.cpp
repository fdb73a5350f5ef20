#include "platform/facilities/window_state.h"

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/user_dirs.h"
#include "platform/core/window.h"
#include "platform/posix/private_directory.h"
#include "platform/posix/whole_file.h"

namespace platform {

namespace {

WindowStateMap read_states(const std::string& path) {
  auto text = posix::read_regular_file(path, kMaxWindowStateFileBytes);
  if (!text || !text->has_value()) return {};
  auto parsed = parse_window_state_file(**text);
  if (!parsed) return {};
  return std::move(parsed.value());
}

}  // namespace

web::Result<void> WindowStateKeeper::initialize(App& app) {
  auto directory =
      window_state_directory(app.app_config().identifier, environment_folder("XDG_CONFIG_HOME"),
                             environment_folder("HOME"));
  if (!directory) return {};  // nothing is restored or saved
  directory_ = std::move(directory.value());
  saved_ = read_states(*directory_ + "/" + options_.filename);
  return {};
}

void WindowStateKeeper::on_window_created(const HostWindow& window) {
  const std::string& label = window.label();
  PhysicalPlacement current = window_placement(window);
  NormalRectangle normal{current.x, current.y, current.width, current.height};
  if (auto it = saved_.find(label); it != saved_.end()) {
    AppRef app = window.app();
    if (app) {
      const auto monitors = available_monitors(*app);
      if (auto restored = restored_placement(current, it->second, options_.flags, monitors)) {
        // A maximized or full-screen window is placed at its normal rectangle first.
        apply_window_placement(window, *restored);
        normal = NormalRectangle{restored->x, restored->y, restored->width, restored->height};
      }
    }
  }
  created_normal_.insert_or_assign(label, normal);
}

void WindowStateKeeper::on_window_closing(const HostWindow& window) {
  const std::string& label = window.label();
  std::optional<NormalRectangle> normal = window_normal_rectangle(window);
  if (!normal) {
    if (auto it = created_normal_.find(label); it != created_normal_.end()) normal = it->second;
  }
  // Where the backend cannot tell the place, the saved one stays (else the one it was created at).
  std::optional<SavedPosition> kept;
  if (auto it = saved_.find(label); it != saved_.end()) {
    kept = SavedPosition{it->second.x, it->second.y, it->second.prev_x, it->second.prev_y};
  } else if (auto created = created_normal_.find(label); created != created_normal_.end()) {
    kept =
        SavedPosition{created->second.x, created->second.y, created->second.x, created->second.y};
  }
  recorded_.insert_or_assign(label, record_placement(window_placement(window), normal, kept));
}

void WindowStateKeeper::on_exit(App&) {
  if (!directory_ || recorded_.empty()) return;
  if (!posix::create_directories(*directory_)) return;
  const std::string path = *directory_ + "/" + options_.filename;
  // Read again: the labels of other windows stay as the file has them now. A malformed entry
  // of another label is dropped, but costs the well-formed ones nothing.
  WindowStateMap on_disk;
  if (auto text = posix::read_regular_file(path, kMaxWindowStateFileBytes);
      text && text->has_value()) {
    on_disk = parse_well_formed_window_states(**text);
  }
  WindowStateMap states = merge_window_states(std::move(on_disk), recorded_);
  // A failed write leaves the previous file; there is nobody left to tell.
  (void)posix::write_file_atomically(path, format_window_state_file(states));
}

}  // namespace platform
