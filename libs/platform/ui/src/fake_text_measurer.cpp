/*
 * Measures and lays out text with simple made-up metrics, so that results depend on the text and
 * style alone and not on fonts. Each query cuts the text into graphemes, lays them out as spans of
 * grapheme indexes, and then turns the indexes into byte offsets and the counts into lengths.
 * Nothing is kept between calls. Measuring, line listing, caret placement and hit testing share
 * the same layout function, which keeps their line breaks in agreement.
 */
#include "qv_platform/ui/fake_text_measurer.hpp"

#include <algorithm>
#include <cmath>

#include "qv_platform/ui/graphemes.hpp"

namespace qv_platform::ui {

namespace {

// The text cut into graphemes, with the two kinds the line breaker cares
// about. Every grapheme has the same advance, so widths are counts.
class Graphemes {
 public:
  // Keeps a view, so the text must outlive this object.
  explicit Graphemes(std::string_view text) : text_(text), boundaries_(grapheme_boundaries(text)) {}

  // The boundaries include both 0 and the end of the text, one more than there are graphemes.
  // Empty text has the single boundary 0 and a count of 0, and offset(count()) is valid.
  [[nodiscard]] std::size_t count() const { return boundaries_.size() - 1; }
  [[nodiscard]] std::size_t offset(std::size_t index) const { return boundaries_[index]; }
  // A carriage return followed by a line feed is one grapheme; a carriage return alone does not
  // break the line.
  [[nodiscard]] bool is_newline(std::size_t index) const {
    const std::string_view g = at(index);
    return g == "\n" || g == "\r\n";
  }
  [[nodiscard]] bool is_space(std::size_t index) const { return at(index) == " "; }
  // The grapheme at or before byte `offset`.
  [[nodiscard]] std::size_t index_of(std::size_t offset) const {
    // With boundaries 0, 1, 3, offset 2 gives index 1, the grapheme it lies in, and offset 3 gives
    // index 2, which equals count().
    const auto after = std::upper_bound(boundaries_.begin(), boundaries_.end(), offset);
    return static_cast<std::size_t>(after - boundaries_.begin()) - 1;
  }

 private:
  [[nodiscard]] std::string_view at(std::size_t index) const {
    return text_.substr(boundaries_[index], boundaries_[index + 1] - boundaries_[index]);
  }

  std::string_view text_;
  std::vector<std::size_t> boundaries_;
};

// A laid-out line in grapheme indexes: [begin, end), of which [begin, drawn)
// is drawn (the rest are spaces left hanging at a wrap).
struct LineSpan {
  std::size_t begin;
  std::size_t end;
  std::size_t drawn;
};

// The width of `count` graphemes: 0.6 or 0.65 of the size each, computed as
// twentieths in double so that round sizes give exact widths (4 × 7.5 = 30).
Length width_of(std::size_t count, const TextStyle& style) {
  const double twentieths = style.weight >= 600 ? 13 : 12;
  return static_cast<Length>(static_cast<double>(count) * style.size * twentieths / 20);
}

// An unbounded width turns wrapping off, which measure() uses to get whole paragraphs.
bool wraps(const TextStyle& style, Length width) {
  return style.wrap == TextWrap::word_wrap && width < kUnbounded;
}

// Greedy breaking of the paragraph [first, last) into `out`.
void break_paragraph(const Graphemes& g, std::size_t first, std::size_t last, std::size_t per_line,
                     std::vector<LineSpan>& out) {
  // "ab cd" at 4 per line: the search goes back from index 4 to the space at 2, giving the span
  // {0, 3, 2}, and "cd" follows as {3, 5, 5}.
  std::size_t start = first;
  while (true) {
    // Also taken by an empty paragraph, which still yields one empty line.
    if (last - start <= per_line) {
      out.push_back({start, last, last});
      return;
    }
    const std::size_t limit = start + per_line;  // first grapheme that does not fit
    // The search begins at the grapheme that does not fit, because a space there can hang: "abc d"
    // at 3 per line keeps "abc" whole.
    std::size_t space = limit;
    while (space > start && !g.is_space(space))
      --space;
    std::size_t drawn = space;
    while (drawn > start && g.is_space(drawn - 1))
      --drawn;
    if (space == start || drawn == start) {
      // No space after a word within the line: the word is broken.
      out.push_back({start, limit, limit});
      // per_line is at least 1, so each broken piece moves start forward and the loop ends.
      start = limit;
      continue;
    }
    // The whole run of spaces hangs on this line, even past the width, so the next line begins
    // with a word. If the run reaches the end of the paragraph, no empty line follows.
    std::size_t next = space;
    while (next < last && g.is_space(next))
      ++next;
    out.push_back({start, next, drawn});
    if (next == last)
      return;
    start = next;
  }
}

std::vector<LineSpan> lay_out(const Graphemes& g, const TextStyle& style, Length width) {
  const bool wrapping = wraps(style, width);
  // The small addition keeps a width of exactly n advances from being rounded down to n - 1 by
  // floating-point error.
  const double fitting =
      std::floor(std::max(width, Length{0}) / static_cast<double>(width_of(1, style)) + 1e-4);
  // Capped before the cast, as a huge quotient would not fit the integer; a width too small for
  // one grapheme still gets one per line.
  const std::size_t per_line =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::min(fitting, 1e9)));
  std::vector<LineSpan> spans;
  std::size_t first = 0;
  // Runs one step past the last grapheme to close the final paragraph, so there is always at least
  // one span. "a" plus a newline gives {0, 1, 1} and {2, 2, 2}; the newline itself belongs to
  // neither.
  for (std::size_t i = 0; i <= g.count(); ++i) {
    if (i < g.count() && !g.is_newline(i))
      continue;
    if (wrapping)
      break_paragraph(g, first, i, per_line, spans);
    else
      spans.push_back({first, i, i});
    first = i + 1;
  }
  return spans;
}

// A line wider than its box gets a negative start when centred or right-aligned. An unbounded box
// has no far edge to align to, so its lines start at 0.
Length line_start_x(const TextStyle& style, Length box_width, Length line_width) {
  if (box_width >= kUnbounded)
    return 0;
  switch (style.alignment) {
    case TextHorizontalAlignment::left:
      return 0;
    case TextHorizontalAlignment::center:
      return (box_width - line_width) / 2;
    case TextHorizontalAlignment::right:
      return box_width - line_width;
  }
  return 0;
}

}  // namespace

Length FakeTextMeasurer::advance(const TextStyle& style) {
  return width_of(1, style);
}

// A size of 12 gives a line height of 16.
Length FakeTextMeasurer::line_height(const TextStyle& style) {
  return style.size * 4 / 3;
}

TextSize FakeTextMeasurer::measure(std::string_view text, const TextStyle& style,
                                   Length width) const {
  const Graphemes g(text);
  std::size_t widest = 0;
  std::size_t visible = 0;
  // Laid out without a width, so only newlines break and the widest paragraph sets the preferred
  // width. Wrapped text can shrink to one grapheme because words may be broken. The height comes
  // from a second layout at the real width.
  for (const LineSpan& paragraph : lay_out(g, style, kUnbounded)) {
    widest = std::max(widest, paragraph.end - paragraph.begin);
    visible += paragraph.end - paragraph.begin;
  }
  TextSize size;
  size.preferred_width = width_of(widest, style);
  if (style.wrap == TextWrap::word_wrap)
    size.min_width = visible > 0 ? width_of(1, style) : 0;
  else if (style.overflow == TextOverflow::elide)
    size.min_width = std::min(size.preferred_width, width_of(1, style));
  else
    size.min_width = size.preferred_width;
  size.height = static_cast<Length>(lay_out(g, style, width).size()) * line_height(style);
  return size;
}

// Offsets are in bytes. A line's end takes in its hanging spaces but not the newline, while its
// width covers only what is drawn.
std::vector<TextLine> FakeTextMeasurer::lines(std::string_view text, const TextStyle& style,
                                              Length width) const {
  const Graphemes g(text);
  std::vector<TextLine> lines;
  for (const LineSpan& span : lay_out(g, style, width))
    lines.push_back(
        {g.offset(span.begin), g.offset(span.end), width_of(span.drawn - span.begin, style)});
  return lines;
}

Rect FakeTextMeasurer::caret_rect(std::string_view text, const TextStyle& style, Length width,
                                  std::size_t offset) const {
  const Graphemes g(text);
  const std::size_t index = g.index_of(std::min(offset, text.size()));
  const std::vector<LineSpan> spans = lay_out(g, style, width);
  std::size_t line = 0;
  // An index on a wrap belongs to the line that starts there. An index on a newline stays at the
  // end of the line before it, since the next span starts one further on.
  while (line + 1 < spans.size() && spans[line + 1].begin <= index)
    ++line;
  const LineSpan& span = spans[line];
  const Length line_width = width_of(span.drawn - span.begin, style);
  return {line_start_x(style, width, line_width) + width_of(index - span.begin, style),
          static_cast<Length>(line) * line_height(style), 0, line_height(style)};
}

std::size_t FakeTextMeasurer::hit_test(std::string_view text, const TextStyle& style, Length width,
                                       Point point) const {
  const Graphemes g(text);
  const std::vector<LineSpan> spans = lay_out(g, style, width);
  // Points above the first line or below the last are clamped to those lines; lay_out never
  // returns an empty list, so size() - 1 cannot wrap round.
  const double row = std::floor(point.y / line_height(style));
  const auto line =
      static_cast<std::size_t>(std::clamp(row, 0.0, static_cast<double>(spans.size() - 1)));
  const LineSpan& span = spans[line];
  const std::size_t drawn = span.drawn - span.begin;
  // Rounds to the nearest edge between graphemes: with an advance of 6, x = 8 gives column 1 and x
  // = 9 gives column 2. Hanging spaces cannot be hit, as the column stops at the drawn part.
  const double column = std::round((point.x - line_start_x(style, width, width_of(drawn, style))) /
                                   static_cast<double>(width_of(1, style)));
  const auto count = static_cast<std::size_t>(std::clamp(column, 0.0, static_cast<double>(drawn)));
  return g.offset(span.begin + count);
}

}  // namespace qv_platform::ui
