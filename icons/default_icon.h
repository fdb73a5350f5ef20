// The default window icon: the product emblem, 32 × 32 pixels of 8-bit RGBA, row by row.
#pragma once

#include <cstdint>

namespace icons {

inline constexpr std::uint32_t kDefaultIconSize = 32;

// Generated at build time from icons/32x32.png.
extern const std::uint8_t default_icon_rgba[kDefaultIconSize * kDefaultIconSize * 4];

}  // namespace icons
