#pragma once
// Which pixels a shape can reach. Every shape here has coverage 0 outside a
// small rectangle, so only the pixels near it are visited; the result is the
// same as visiting every pixel, as a pixel at coverage 0 is never touched.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qv_background/tray/icon_canvas.hpp"

namespace qv_background::tray {

struct PixelBox {
  std::uint32_t first_column = 0;
  std::uint32_t end_column = 0;  // one past the last
  std::uint32_t first_row = 0;
  std::uint32_t end_row = 0;
};

// The pixels whose centres lie in [left, right] × [top, bottom] (pixels),
// with a pixel to spare on each side, clipped to a canvas of side `size`.
// Empty when a bound is NaN.
[[nodiscard]] inline PixelBox pixels_near(double left, double top, double right, double bottom,
                                          std::uint32_t size) {
  if (std::isnan(left) || std::isnan(top) || std::isnan(right) || std::isnan(bottom))
    return {};
  const double limit = size;
  const auto clip = [limit](double value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, limit));
  };
  return {.first_column = clip(std::floor(left) - 1),
          .end_column = clip(std::ceil(right) + 1),
          .first_row = clip(std::floor(top) - 1),
          .end_row = clip(std::ceil(bottom) + 1)};
}

// Blends `colour` over each pixel of `box` at the source alpha that
// `alpha_at(centre)` gives for the pixel's centre.
template <class AlphaAt>
void paint(Canvas& canvas, Rgba8 colour, const PixelBox& box, AlphaAt&& alpha_at) {
  for (std::uint32_t row = box.first_row; row < box.end_row; ++row) {
    for (std::uint32_t column = box.first_column; column < box.end_column; ++column) {
      const IconPoint centre{column + 0.5, row + 0.5};
      canvas.blend(column, row, colour, alpha_at(centre));
    }
  }
}

// clamp(edge_value, 0, 1): the one-pixel ramp that anti-aliases every shape.
[[nodiscard]] inline double coverage_of(double edge_value) {
  return std::clamp(edge_value, 0.0, 1.0);
}

[[nodiscard]] inline double distance(IconPoint a, IconPoint b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace qv_background::tray
