#pragma once
// Drawing of the text items and the text input, with the layouts the pango
// measurer made for them.

#include <cairo.h>

#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"

namespace qv_platform::ui::detail {

// A simple or rich text in `bounds`, clipped to them.
void paint_text(cairo_t* cr, const PangoTextMeasurer& measurer, TextItemBase& text,
                const Rect& bounds);

// A text input in `bounds`: selection, text, and the caret while focused.
void paint_text_input(cairo_t* cr, const PangoTextMeasurer& measurer, TextInputItem& input,
                      const Rect& bounds);

}  // namespace qv_platform::ui::detail
