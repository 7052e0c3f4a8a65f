/*
 * Turns a measured text size into layout limits along one axis.
 */
#include "qv_platform/ui/text_measurer.hpp"

namespace qv_platform::ui {

LayoutInfo text_layout_info(const TextMeasurer& measurer, std::string_view text,
                            const TextStyle& style, Orientation orientation, Length width) {
  const TextSize size = measurer.measure(text, style, width);
  if (orientation == Orientation::horizontal)
    return {.max = size.max_width, .min = size.min_width, .preferred = size.preferred_width};
  // The height is the one measured at the given width. It serves as minimum and preferred size
  // alike, leaving growth unbounded.
  return {.max = kUnbounded, .min = size.height, .preferred = size.height};
}

}  // namespace qv_platform::ui
