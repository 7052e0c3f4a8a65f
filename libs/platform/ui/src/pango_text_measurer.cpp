/*
 * Answers size, line, caret and hit questions about text from the layouts that PangoLayouts
 * caches. Each method asks for the layout of its text, style and width, then converts between
 * Pango's integer units and Length. Offsets are bytes into the text the layout holds. caret_rect
 * adds x_offset and hit_test takes it off, so both speak in coordinates of the box.
 */
#include "qv_platform/ui/pango_text_measurer.hpp"

#include <algorithm>
#include <cmath>

#include "pango_layouts.hpp"
#include "qv_platform/ui/graphemes.hpp"

namespace qv_platform::ui {

namespace {

// "…": what an elided line keeps at the least.
constexpr std::string_view kEllipsis = "\u2026";

// Narrow enough that every grapheme gets a line of its own.
constexpr Length kOneUnit = 1.0F / PANGO_SCALE;

Length pixels(int units) {
  return static_cast<Length>(static_cast<double>(units) / PANGO_SCALE);
}

Length widest_line(PangoLayout* layout) {
  int widest = 0;
  for (GSList* node = pango_layout_get_lines_readonly(layout); node != nullptr; node = node->next) {
    PangoRectangle logical;
    pango_layout_line_get_extents(static_cast<PangoLayoutLine*>(node->data), nullptr, &logical);
    widest = std::max(widest, logical.width);
  }
  return pixels(widest);
}

Length layout_height(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return pixels(logical.height);
}

// The width of the part of `line` that is drawn: its logical width less the
// spaces left hanging at its end by a wrap.
Length drawn_width(PangoLayout* layout, PangoLayoutLine* line, std::string_view text) {
  PangoRectangle logical;
  pango_layout_line_get_extents(line, nullptr, &logical);
  int width = logical.width;
  const auto begin = static_cast<std::size_t>(line->start_index);
  // Stepping by bytes works because a space is a single byte in UTF-8 and never part of a longer
  // sequence.
  for (std::size_t end = begin + static_cast<std::size_t>(line->length);
       end > begin && text[end - 1] == ' '; --end) {
    PangoRectangle space;
    pango_layout_index_to_pos(layout, static_cast<int>(end - 1), &space);
    // Pango reports a negative width for right-to-left text, hence the absolute value.
    width -= std::abs(space.width);
  }
  return pixels(std::max(width, 0));
}

}  // namespace

PangoTextMeasurer::PangoTextMeasurer(std::string default_family)
    : layouts_(std::make_unique<detail::PangoLayouts>(std::move(default_family))) {}

PangoTextMeasurer::~PangoTextMeasurer() = default;

// The preferred width comes from a layout that neither wraps nor elides, the minimum from what the
// style allows the text to give up; only the height depends on the requested width.
TextSize PangoTextMeasurer::measure(std::string_view text, const TextStyle& style,
                                    Length width) const {
  TextStyle natural = style;
  natural.wrap = TextWrap::no_wrap;
  natural.overflow = TextOverflow::clip;
  TextSize size;
  size.preferred_width = widest_line(layouts_->get(text, natural, kUnbounded).layout.get());
  if (style.wrap == TextWrap::word_wrap) {
    // A box of one unit forces a break wherever one is allowed, so the widest line left is the
    // narrowest width that fits.
    size.min_width =
        text.empty() ? 0 : widest_line(layouts_->get(text, style, kOneUnit).layout.get());
  } else if (style.overflow == TextOverflow::elide) {
    const Length ellipsis = widest_line(layouts_->get(kEllipsis, natural, kUnbounded).layout.get());
    // A text narrower than the ellipsis never needs eliding: width 6 against an ellipsis of 12
    // gives a minimum of 6.
    size.min_width = std::min(size.preferred_width, ellipsis);
  } else {
    size.min_width = size.preferred_width;
  }
  size.height = layout_height(layouts_->get(text, style, width).layout.get());
  return size;
}

std::vector<TextLine> PangoTextMeasurer::lines(std::string_view text, const TextStyle& style,
                                               Length width) const {
  const detail::LaidOutText& laid_out = layouts_->get(text, style, width);
  std::vector<TextLine> lines;
  for (GSList* node = pango_layout_get_lines_readonly(laid_out.layout.get()); node != nullptr;
       node = node->next) {
    auto* line = static_cast<PangoLayoutLine*>(node->data);
    const auto begin = static_cast<std::size_t>(line->start_index);
    lines.push_back({begin, begin + static_cast<std::size_t>(line->length),
                     drawn_width(laid_out.layout.get(), line, laid_out.text)});
  }
  return lines;
}

Rect PangoTextMeasurer::caret_rect(std::string_view text, const TextStyle& style, Length width,
                                   std::size_t offset) const {
  const detail::LaidOutText& laid_out = layouts_->get(text, style, width);
  // An offset past the end puts the caret at the end.
  const auto index = static_cast<int>(std::min(offset, laid_out.text.size()));
  PangoRectangle strong;
  pango_layout_get_cursor_pos(laid_out.layout.get(), index, &strong, nullptr);
  return {laid_out.x_offset + pixels(strong.x), pixels(strong.y), 0, pixels(strong.height)};
}

std::size_t PangoTextMeasurer::hit_test(std::string_view text, const TextStyle& style, Length width,
                                        Point point) const {
  const detail::LaidOutText& laid_out = layouts_->get(text, style, width);
  int index = 0;
  int trailing = 0;
  // A point outside the text still yields the nearest index, so the returned flag is not needed.
  pango_layout_xy_to_index(
      laid_out.layout.get(),
      static_cast<int>(std::lround((point.x - laid_out.x_offset) * PANGO_SCALE)),
      static_cast<int>(std::lround(point.y * PANGO_SCALE)), &index, &trailing);
  const auto offset = static_cast<std::size_t>(std::max(index, 0));
  // A point on the trailing half of a grapheme falls after it.
  if (trailing > 0)
    return next_grapheme_boundary(laid_out.text, offset);
  if (offset >= laid_out.text.size())
    return laid_out.text.size();
  // Asked from one byte further on, so that a boundary at offset itself can be the answer.
  return previous_grapheme_boundary(laid_out.text, offset + 1);
}

}  // namespace qv_platform::ui
