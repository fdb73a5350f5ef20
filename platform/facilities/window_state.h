// WindowStateKeeper ("window-state"): restores the saved placement of each window before it is
// first shown, and saves the placement of the closed windows when the application ends normally.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/app.h"
#include "platform/core/facility.h"
#include "platform/core/window.h"
#include "platform/facilities/window_state_file.h"

namespace platform {

struct WindowStateOptions {
  WindowStateFlags flags{};
  std::string filename{kDefaultWindowStateFileName};
};

class WindowStateKeeper final : public Facility {
 public:
  explicit WindowStateKeeper(WindowStateOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "window-state"; }
  // Finds the file ($XDG_CONFIG_HOME/<identifier>/, else ~/.config/<identifier>/) and reads it;
  // a file that cannot be read or parsed is treated as empty.
  web::Result<void> initialize(App& app) override;
  void on_window_created(const HostWindow& window) override;
  void on_window_closing(const HostWindow& window) override;
  // Writes the recorded windows into the file, keeping the well-formed entries of the other
  // labels already in it (a malformed entry is dropped, the others stay).
  void on_exit(App& app) override;

 private:
  WindowStateOptions options_;
  std::optional<std::string> directory_;  // none: nowhere to keep the file
  WindowStateMap saved_;                  // as read at start
  WindowStateMap recorded_;               // windows closed in this run
  // The normal rectangle each window was created with, for a backend window that does not track
  // its own.
  std::map<std::string, NormalRectangle> created_normal_;
};

}  // namespace platform
