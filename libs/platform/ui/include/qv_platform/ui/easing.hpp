#pragma once
// CSS-style cubic-Bézier easing: the curve from (0, 0) to (1, 1) with control
// points (x1, y1) and (x2, y2); for a progress in time x it answers the
// progress in value y.
//
//   const CubicBezier ease_out{0, 0, 0.58, 1};
//   ease_out(0.5);  // 0.6846...

namespace qv_platform::ui {

struct CubicBezier {
  double x1 = 0;
  double y1 = 0;
  double x2 = 1;
  double y2 = 1;

  // Progress in value at `time_progress` (clamped to 0..1).
  [[nodiscard]] double operator()(double time_progress) const;

  friend bool operator==(const CubicBezier&, const CubicBezier&) = default;
};

}  // namespace qv_platform::ui
