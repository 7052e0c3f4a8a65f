#pragma once
// Distances to line segments, shared by the diagonal strokes of the overlay
// and the strokes of the badge's digits.

#include <algorithm>
#include <cmath>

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

// The squared distance from `point` to the closest point of `segment`; a
// degenerate segment counts as its first point.
[[nodiscard]] inline double squared_distance_to(const Segment& segment, IconPoint point) {
  const double length2 = segment.squared_length();
  double closest_x = segment.from.x;
  double closest_y = segment.from.y;
  if (length2 > kDegenerateSquaredLength) {
    const double dx = segment.to.x - segment.from.x;
    const double dy = segment.to.y - segment.from.y;
    const double along = std::clamp(
        ((point.x - segment.from.x) * dx + (point.y - segment.from.y) * dy) / length2, 0.0, 1.0);
    closest_x += along * dx;
    closest_y += along * dy;
  }
  const double ex = point.x - closest_x;
  const double ey = point.y - closest_y;
  return ex * ex + ey * ey;
}

[[nodiscard]] inline double distance_to(const Segment& segment, IconPoint point) {
  return std::sqrt(squared_distance_to(segment, point));
}

}  // namespace qv_background::tray
