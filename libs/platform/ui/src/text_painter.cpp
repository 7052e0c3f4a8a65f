/*
 * Draws text items and text inputs on a cairo context, using Pango layouts obtained through the
 * measurer with the same styles as measuring. Both painters clip to the item's bounds inside a
 * save and restore pair, so clip and colour don't leak to the caller. An input is painted in
 * layers: selection background, text, then caret.
 */
#include "text_painter.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "cairo_shapes.hpp"
#include "pango_layouts.hpp"
#include "qv_platform/ui/text_input.hpp"
#include "qv_platform/ui/text_item.hpp"

namespace qv_platform::ui::detail {

namespace {

Length pixels(int units) {
  return static_cast<Length>(static_cast<double>(units) / PANGO_SCALE);
}

Length vertical_offset(TextVerticalAlignment alignment, Length box, Length content) {
  // Content taller than its box gives a negative offset when centred or at the bottom: 30 in a box
  // of 20 is centred at -5 and overflows evenly.
  switch (alignment) {
    case TextVerticalAlignment::top:
      return 0;
    case TextVerticalAlignment::center:
      return (box - content) / 2;
    case TextVerticalAlignment::bottom:
      return box - content;
  }
  return 0;
}

void clip_to(cairo_t* cr, const Rect& bounds) {
  // Clips only ever shrink, so the caller must save the context first and restore it afterwards.
  cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
  cairo_clip(cr);
}

// Adds the rectangles of the bytes [begin, end) of every line to the path.
void add_range_rects(cairo_t* cr, const LaidOutText& laid_out, Point origin, std::size_t begin,
                     std::size_t end) {
  PangoLayoutIter* iter = pango_layout_get_iter(laid_out.layout.get());
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    const auto line_begin = static_cast<std::size_t>(line->start_index);
    const std::size_t line_end = line_begin + static_cast<std::size_t>(line->length);
    const std::size_t from = std::max(begin, line_begin);
    const std::size_t to = std::min(end, line_end);
    // In a do-while loop, continue jumps to the condition, so the iterator still advances past
    // lines outside the range.
    if (from >= to)
      continue;
    int top = 0;
    int bottom = 0;
    pango_layout_iter_get_line_yrange(iter, &top, &bottom);
    int* ranges = nullptr;
    int count = 0;
    // One byte range can cover several stretches of a line when text directions mix. Pango returns
    // them as start and end pairs in an array that the caller must free.
    pango_layout_line_get_x_ranges(line, static_cast<int>(from), static_cast<int>(to), &ranges,
                                   &count);
    for (int i = 0; i < count; ++i) {
      cairo_rectangle(cr, origin.x + pixels(ranges[2 * i]), origin.y + pixels(top),
                      pixels(ranges[2 * i + 1] - ranges[2 * i]), pixels(bottom - top));
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

}  // namespace

void paint_text(cairo_t* cr, const PangoTextMeasurer& measurer, TextItemBase& text,
                const Rect& bounds) {
  const Rgba8 color = text.color.get();
  const std::string& content = text.text.get();
  if (color.alpha == 0 || content.empty())
    return;
  const LaidOutText& laid_out = measurer.layouts().get(content, text_style_of(text), bounds.width);
  PangoRectangle logical;
  // The logical height covers the whole line boxes rather than just the ink, so alignment doesn't
  // depend on which letters occur.
  pango_layout_get_extents(laid_out.layout.get(), nullptr, &logical);
  cairo_save(cr);
  clip_to(cr, bounds);
  set_source(cr, color);
  cairo_move_to(cr, bounds.x + laid_out.x_offset,
                bounds.y + vertical_offset(text.vertical_alignment.get(), bounds.height,
                                           pixels(logical.height)));
  pango_cairo_show_layout(cr, laid_out.layout.get());
  cairo_restore(cr);
}

void paint_text_input(cairo_t* cr, const PangoTextMeasurer& measurer, TextInputItem& input,
                      const Rect& bounds) {
  const std::string& content = input.text.get();
  const LaidOutText& laid_out = measurer.layouts().get(content, text_style_of(input), bounds.width);
  const Point origin{bounds.x + laid_out.x_offset, bounds.y};
  // The stored offsets may lie past the end of the text, so they are clamped before use as byte
  // positions.
  const std::size_t cursor = std::min(input.cursor_position.get(), laid_out.text.size());
  const std::size_t anchor = std::min(input.anchor_position.get(), laid_out.text.size());
  const std::size_t selection_begin = std::min(cursor, anchor);
  const std::size_t selection_end = std::max(cursor, anchor);

  cairo_save(cr);
  clip_to(cr, bounds);
  if (selection_begin < selection_end) {
    add_range_rects(cr, laid_out, origin, selection_begin, selection_end);
    set_source(cr, input.selection_background_color.get());
    cairo_fill(cr);
  }
  const Rgba8 selected_text = input.selection_foreground_color.get();
  // A fully transparent selection foreground means that selected text keeps its normal colour.
  const bool recolour = selection_begin < selection_end && selected_text.alpha > 0;
  const auto show = [&](Rgba8 color) {
    set_source(cr, color);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, laid_out.layout.get());
  };
  if (!recolour) {
    show(input.color.get());
  } else {
    // The text outside the selection in its colour, inside in the selection's.
    cairo_save(cr);
    cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
    // Under the even-odd rule, the selection rectangles inside the bounds are covered twice and so
    // fall outside the clip, leaving only the unselected area.
    add_range_rects(cr, laid_out, origin, selection_begin, selection_end);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    show(input.color.get());
    cairo_restore(cr);
    // Starts again from the outer clip; the one just used excludes the selection and could not be
    // widened.
    cairo_save(cr);
    add_range_rects(cr, laid_out, origin, selection_begin, selection_end);
    cairo_clip(cr);
    show(selected_text);
    cairo_restore(cr);
  }
  // Painted after the text so that it stays visible on top, and only while the input can take
  // keys.
  if (input.has_focus.get() && input.enabled.get()) {
    // On whole pixels: a 1 px caret stays one crisp column, not two grey ones.
    const Rect caret = text_input_caret_rect(measurer, input, cursor);
    set_source(cr, input.color.get());
    cairo_rectangle(cr, std::round(bounds.x + caret.x), std::round(bounds.y + caret.y), caret.width,
                    std::round(caret.height));
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace qv_platform::ui::detail
