// Where a window was when it was last neither maximized nor full screen. A backend window that
// tracks it implements NormalRectangleSource; the WindowStateKeeper saves that size and, as
// prev_x/prev_y, that position for a maximized or full-screen window.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct NormalRectangle {
  std::int32_t x = 0, y = 0;            // outer position, physical pixels
  std::uint32_t width = 0, height = 0;  // inner size, physical pixels
  friend bool operator==(const NormalRectangle&, const NormalRectangle&) = default;
};

class NormalRectangleSource {
 public:
  // Main thread. Nullopt when the window has never been seen in its normal state.
  virtual std::optional<NormalRectangle> normal_rectangle() const = 0;

 protected:
  ~NormalRectangleSource() = default;
};

}  // namespace platform
