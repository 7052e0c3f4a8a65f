#pragma once
// Distances to line segments, shared by the diagonal strokes of the overlay
// and the strokes of the badge's digits.

#include <algorithm>

#include "pixel_box.hpp"

namespace qv_background::tray {

// Below this squared length (pixels) a segment is taken for a point.
inline constexpr double kDegenerateSquaredLength = 2.220446049250313e-16;

struct Segment {
  IconPoint from;
  IconPoint to;

  [[nodiscard]] double squared_length() const {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    return dx * dx + dy * dy;
  }
  [[nodiscard]] bool degenerate() const { return squared_length() <= kDegenerateSquaredLength; }
};

// The distance from `point` to the closest point of `segment`; a degenerate
// segment counts as its first point.
[[nodiscard]] inline double distance_to(const Segment& segment, IconPoint point) {
  const double length2 = segment.squared_length();
  if (length2 <= kDegenerateSquaredLength)
    return distance(point, segment.from);
  const double dx = segment.to.x - segment.from.x;
  const double dy = segment.to.y - segment.from.y;
  const double along = std::clamp(
      ((point.x - segment.from.x) * dx + (point.y - segment.from.y) * dy) / length2, 0.0, 1.0);
  return distance(point, {segment.from.x + along * dx, segment.from.y + along * dy});
}

}  // namespace qv_background::tray
