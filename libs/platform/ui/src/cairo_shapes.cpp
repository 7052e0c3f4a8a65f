/*
 * Adds rounded rectangles to a cairo path and computes the inset rectangle and radii that go with
 * them.
 */
#include "cairo_shapes.hpp"

#include <algorithm>
#include <numbers>

namespace qv_platform::ui::detail {

void add_rounded_rect(cairo_t* cr, const Rect& rect, CornerRadii radii) {
  const double w = std::max(rect.width, Length{0});
  const double h = std::max(rect.height, Length{0});
  double tl = std::max(radii.top_left, Length{0});
  double tr = std::max(radii.top_right, Length{0});
  double br = std::max(radii.bottom_right, Length{0});
  double bl = std::max(radii.bottom_left, Length{0});
  // One factor for all four corners keeps their proportions: the tightest side decides. With a
  // width of 100 and two top radii of 80, the sum is 160, so the scale is at most 0.625 and those
  // radii become 50.
  double scale = 1;
  const auto fit = [&scale](double side, double sum) {
    if (sum > side && sum > 0)
      scale = std::min(scale, side / sum);
  };
  fit(w, tl + tr);
  fit(w, bl + br);
  fit(h, tl + bl);
  fit(h, tr + br);
  tl *= scale;
  tr *= scale;
  br *= scale;
  bl *= scale;
  const double x = rect.x;
  const double y = rect.y;
  constexpr double kQuarter = std::numbers::pi / 2;
  // Without a new sub-path, cairo would draw a line from the current point to the start of the
  // first arc.
  cairo_new_sub_path(cr);
  // Cairo's y axis points down, so -kQuarter is straight up and the arcs run clockwise from the
  // top right; cairo_arc itself adds the straight side from the end of the previous arc.
  cairo_arc(cr, x + w - tr, y + tr, tr, -kQuarter, 0);
  cairo_arc(cr, x + w - br, y + h - br, br, 0, kQuarter);
  cairo_arc(cr, x + bl, y + h - bl, bl, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + tl, y + tl, tl, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

Rect inset_rect(const Rect& rect, Length inset) {
  // Only the size stops at zero, the corner still moves: a width of 10 inset by 6 gives width 0 at
  // x + 6.
  const Length width = std::max(rect.width - 2 * inset, Length{0});
  const Length height = std::max(rect.height - 2 * inset, Length{0});
  return {rect.x + inset, rect.y + inset, width, height};
}

CornerRadii inset_radii(CornerRadii radii, Length inset) {
  const auto less = [inset](Length radius) { return std::max(radius - inset, Length{0}); };
  return {less(radii.top_left), less(radii.top_right), less(radii.bottom_right),
          less(radii.bottom_left)};
}

}  // namespace qv_platform::ui::detail
