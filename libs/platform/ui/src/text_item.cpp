/*
 * Builds the text style of a text item from its properties and feeds it to the shared layout
 * calculation.
 */
#include "qv_platform/ui/text_item.hpp"

namespace qv_platform::ui {

TextStyle text_style_of(const TextItemBase& text) {
  TextStyle style{.size = text.font_size.get(),
                  .weight = text.font_weight.get(),
                  .alignment = text.horizontal_alignment.get()};
  // The kind check is what makes the downcast valid. Other kinds keep TextStyle's defaults for
  // family, wrap and overflow.
  if (text.kind() == ItemKind::rich_text) {
    const auto& rich = static_cast<const RichTextItem&>(text);
    style.family = rich.font_family.get();
    style.wrap = rich.wrap.get();
    style.overflow = rich.overflow.get();
  }
  return style;
}

LayoutInfo text_item_layout_info(const TextMeasurer& measurer, const TextItemBase& text,
                                 Orientation orientation, Length width) {
  return text_layout_info(measurer, text.text.get(), text_style_of(text), orientation, width);
}

}  // namespace qv_platform::ui
