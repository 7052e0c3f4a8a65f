/*
 * Derives a text input's style, layout limits and caret rectangle from its properties, with one
 * style function behind them all so that they agree on how the text is laid out.
 */
#include "qv_platform/ui/text_input.hpp"

namespace qv_platform::ui {

TextStyle text_style_of(const TextInputItem& input) {
  // A single-line input never wraps, whatever its wrap property says.
  return {.family = input.font_family.get(),
          .size = input.font_size.get(),
          .weight = input.font_weight.get(),
          .wrap = input.single_line.get() ? TextWrap::no_wrap : input.wrap.get()};
}

LayoutInfo text_input_layout_info(const TextMeasurer& measurer, const TextInputItem& input,
                                  Orientation orientation, Length width) {
  return text_layout_info(measurer, input.text.get(), text_style_of(input), orientation, width);
}

Rect text_input_caret_rect(const TextMeasurer& measurer, const TextInputItem& input,
                           std::size_t offset) {
  Rect caret =
      measurer.caret_rect(input.text.get(), text_style_of(input), input.width.get(), offset);
  // Position and height come from the measurer; only the width is the item's own.
  caret.width = input.text_cursor_width.get();
  return caret;
}

}  // namespace qv_platform::ui
