/*
 * Draws dots, rings, diagonals and bars from positions given as fractions of the canvas side, so
 * the same figures serve every icon size. Each function scales its figures to pixels, bounds the
 * area it can reach and gives paint a function from pixel centre to alpha. Round and slanted edges
 * fade over a pixel, while the bar is cut off hard.
 */
#include "qv_background/tray/icon_primitives.hpp"

#include <algorithm>
#include <cmath>

#include "pixel_box.hpp"
#include "segment.hpp"

namespace qv_background::tray {
namespace {

// The centre of the ring: the corner where the voice-state badge sits.
constexpr double kBadgeCentre = 0.72;
constexpr double kBarBottom = 0.83;
// blend ignores the alpha inside a colour, so the 238 of kBarColour is folded in here: 0.95 * 238
// / 255 is about 0.887.
constexpr double kBarAlpha = 0.95 * 238 / 255;
constexpr Rgba8 kBarColour{0x22, 0xD3, 0xEE, 238};
// A diagonal's half width plus its ramp, in pixels at every size.
constexpr double kDiagonalReach = 1.25;

// coverage × the colour's alpha, capped at 1.
double alpha_of(double coverage, Rgba8 colour) {
  return std::min(coverage * colour.alpha / 255.0, 1.0);
}

}  // namespace

void draw_dot(Canvas& canvas, Rgba8 colour, IconPoint centre, double radius) {
  const double side = canvas.size();
  const IconPoint middle{centre.x * side, centre.y * side};
  // The extra half pixel centres the ramp on the edge: coverage is 1 at half a pixel inside the
  // radius, 0.5 on it and 0 at half a pixel outside.
  const double reach = radius * side + 0.5;
  paint(canvas, colour,
        pixels_near(middle.x - reach, middle.y - reach, middle.x + reach, middle.y + reach,
                    canvas.size()),
        [&](IconPoint pixel) {
          return alpha_of(coverage_of(reach - distance(pixel, middle)), colour);
        });
}

void draw_ring(Canvas& canvas, Rgba8 colour, double radius, double opacity) {
  const double side = canvas.size();
  const IconPoint middle{kBadgeCentre * side, kBadgeCentre * side};
  const double ring_radius = radius * side;
  // Half the stroke never falls below one pixel before the ramp. A side of 22 gives 1.54 + 0.5 =
  // 2.04; a side of 14 would give 0.98, so 1 is used.
  const double half_width = std::max(0.07 * side, 1.0) + 0.5;
  const double reach = ring_radius + half_width;
  paint(canvas, colour,
        pixels_near(middle.x - reach, middle.y - reach, middle.x + reach, middle.y + reach,
                    canvas.size()),
        [&](IconPoint pixel) {
          const double edge = half_width - std::abs(distance(pixel, middle) - ring_radius);
          return std::min(coverage_of(edge) * opacity * colour.alpha / 255.0, 1.0);
        });
}

void draw_diagonal(Canvas& canvas, Rgba8 colour, IconPoint from, IconPoint to) {
  const double side = canvas.size();
  const Segment segment{{from.x * side, from.y * side}, {to.x * side, to.y * side}};
  // Without this return a segment of no length would be measured as a point and leave a round
  // spot.
  if (segment.degenerate())
    return;
  paint(canvas, colour,
        pixels_near(std::min(segment.from.x, segment.to.x) - kDiagonalReach,
                    std::min(segment.from.y, segment.to.y) - kDiagonalReach,
                    std::max(segment.from.x, segment.to.x) + kDiagonalReach,
                    std::max(segment.from.y, segment.to.y) + kDiagonalReach, canvas.size()),
        [&](IconPoint pixel) {
          return alpha_of(coverage_of(kDiagonalReach - distance_to(segment, pixel)), colour);
        });
}

void draw_vertical_bar(Canvas& canvas, double x, double top) {
  const double side = canvas.size();
  const double column_x = x * side;
  const double top_y = top * side;
  const double bottom_y = kBarBottom * side;
  paint(canvas, kBarColour, pixels_near(column_x - 1, top_y, column_x + 1, bottom_y, canvas.size()),
        [&](IconPoint pixel) {
          // Pixel centres are tested, so the width depends on where x falls: column_x = 11 covers
          // the centres 10.5 and 11.5, while 10.5 covers three. A top below kBarBottom covers
          // nothing.
          const bool covered =
              top_y <= pixel.y && pixel.y <= bottom_y && std::abs(pixel.x - column_x) <= 1;
          return covered ? kBarAlpha : 0.0;
        });
}

}  // namespace qv_background::tray
