/*
 * Moves a zoom factor one step along the ascending table kZoomLevels, clamped to its first and
 * last entries, or resets it to 1.0.
 */
#include "platform/core/zoom.h"

#include <iterator>

namespace platform {

double next_zoom_level(double current, ZoomStep step) {
  constexpr double epsilon = 1e-6;
  const double* first = std::begin(kZoomLevels);
  const double* last = std::end(kZoomLevels) - 1;
  switch (step) {
    case ZoomStep::Reset:
      return 1.0;
    case ZoomStep::In:
      for (const double* level = first; level <= last; ++level) {
        // A value within epsilon of a level counts as that level: In from 1.0000001 gives 1.1, and
        // above 5.0 it stays 5.0.
        if (*level > current + epsilon) return *level;
      }
      return *last;
    case ZoomStep::Out:
      for (const double* level = last; level >= first; --level) {
        if (*level < current - epsilon) return *level;
      }
      return *first;
  }
  return current;
}

}  // namespace platform
