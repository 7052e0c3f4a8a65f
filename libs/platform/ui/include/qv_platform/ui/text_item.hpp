#pragma once
// What layout measures of a text item (a plain or a rich text): its text
// style, and its layout constraints for its current text, so that a
// component sizes a cell exactly as the renderer will set the text.
//
//   const LayoutInfo caption_width =
//       text_item_layout_info(measurer, segment.caption, Orientation::horizontal);

#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/text_measurer.hpp"

namespace qv_platform::ui {

// Size, weight and alignment of the text; a rich text adds its family,
// wrapping and overflow. A plain text takes the default family and does not
// wrap.
[[nodiscard]] TextStyle text_style_of(const TextItemBase& text);

// The text's constraints along `orientation` (text_layout_info over its
// current text and style).
[[nodiscard]] LayoutInfo text_item_layout_info(const TextMeasurer& measurer,
                                               const TextItemBase& text, Orientation orientation,
                                               Length width = kUnbounded);

}  // namespace qv_platform::ui
