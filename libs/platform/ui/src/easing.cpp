#include "qv_platform/ui/easing.hpp"

#include <algorithm>
#include <cmath>

namespace qv_platform::ui {

namespace {

// One coordinate of the curve at parameter t, with end points 0 and 1.
double bezier(double t, double p1, double p2) {
  const double u = 1 - t;
  return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double bezier_slope(double t, double p1, double p2) {
  const double u = 1 - t;
  return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

}  // namespace

double CubicBezier::operator()(double time_progress) const {
  const double x = std::clamp(time_progress, 0.0, 1.0);
  if (x == 0 || x == 1)
    return x;
  // x(t) is monotonic for control x in 0..1: Newton steps from t = x, and
  // bisection where the slope is too flat for Newton to be trusted.
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(t, x1, x2) - x;
    if (std::abs(error) < 1e-7)
      return bezier(t, y1, y2);
    const double slope = bezier_slope(t, x1, x2);
    if (std::abs(slope) < 1e-6)
      break;
    t -= error / slope;
  }
  double low = 0;
  double high = 1;
  t = x;
  for (int i = 0; i < 60 && high - low > 1e-9; ++i) {
    if (bezier(t, x1, x2) < x)
      low = t;
    else
      high = t;
    t = (low + high) / 2;
  }
  return bezier(t, y1, y2);
}

}  // namespace qv_platform::ui
