// Page zoom steps for the zoom keys: the levels a browser offers, clamped at both ends.
#pragma once

namespace platform {

enum class ZoomStep { In, Out, Reset };

inline constexpr double kZoomLevels[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

// The zoom level after one step from `current` (which need not be one of the levels).
double next_zoom_level(double current, ZoomStep step);

}  // namespace platform
