// Where a window was when it was last neither maximized nor full screen (BackendWindow's
// normal_rectangle()); the WindowStateKeeper saves that size and, as prev_x/prev_y, that position
// for a maximized or full-screen window.
#pragma once

#include <cstdint>

namespace platform {

struct NormalRectangle {
  std::int32_t x = 0, y = 0;            // outer position, physical pixels
  std::uint32_t width = 0, height = 0;  // inner size, physical pixels
  friend bool operator==(const NormalRectangle&, const NormalRectangle&) = default;
};

}  // namespace platform
