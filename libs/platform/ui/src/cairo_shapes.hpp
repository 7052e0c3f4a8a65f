#pragma once
// The few cairo shapes the renderer draws with.

#include <cairo.h>

#include "qv_platform/ui/color.hpp"
#include "qv_platform/ui/geometry.hpp"

namespace qv_platform::ui::detail {

// Corner radii, clockwise from the top left.
struct CornerRadii {
  Length top_left = 0;
  Length top_right = 0;
  Length bottom_right = 0;
  Length bottom_left = 0;
};

inline void set_source(cairo_t* cr, Rgba8 color) {
  cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                        color.alpha / 255.0);
}

// Adds `rect` with rounded corners to the current path; radii that do not fit
// the sides shrink together, as far as they must.
void add_rounded_rect(cairo_t* cr, const Rect& rect, CornerRadii radii);

// `rect` shrunk by `inset` on every side (never below zero size), and radii
// shrunk to match.
[[nodiscard]] Rect inset_rect(const Rect& rect, Length inset);
[[nodiscard]] CornerRadii inset_radii(CornerRadii radii, Length inset);

}  // namespace qv_platform::ui::detail
