#pragma once
// Text measurement, the toolkit's only window on fonts. Layout asks it for
// the sizes of texts; the text input asks it where lines break, where the
// caret goes and which offset a point falls on. The renderer's measurer
// uses the real fonts; FakeTextMeasurer gives fixed metrics for tests.
//
// Texts are UTF-8; offsets are byte offsets at grapheme boundaries. Lines
// break at "\n", and with TextWrap::word_wrap also greedily at spaces within
// `width`, a word wider than `width` being broken between graphemes. The
// spaces where a line wraps stay at its end but do not count in its width.

#include <cstddef>
#include <string_view>
#include <vector>

#include "qv_platform/ui/geometry.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/text_style.hpp"

namespace qv_platform::ui {

struct TextSize {
  // The narrowest width the text can take without overflowing its box:
  // the natural width for a clipped line, at most the width of "…" for an
  // elided one, the widest grapheme for wrapped text (0 for an empty text).
  Length min_width = 0;
  // The width of the widest line when lines break only at "\n".
  Length preferred_width = 0;
  // No upper bound: a text can sit in any wider box.
  Length max_width = kUnbounded;
  // The height of the lines at the given width (at least one line).
  Length height = 0;

  friend bool operator==(const TextSize&, const TextSize&) = default;
};

// One line: the bytes [begin, end) of the text (without the "\n"), and the
// width of its drawn part.
struct TextLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  Length width = 0;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // `width` is the width of the box, which decides where wrapped lines
  // break and where aligned lines start; kUnbounded for none.
  [[nodiscard]] virtual TextSize measure(std::string_view text, const TextStyle& style,
                                         Length width) const = 0;
  [[nodiscard]] virtual std::vector<TextLine> lines(std::string_view text, const TextStyle& style,
                                                    Length width) const = 0;
  // The caret before `offset` as a zero-width rectangle one line high.
  [[nodiscard]] virtual Rect caret_rect(std::string_view text, const TextStyle& style, Length width,
                                        std::size_t offset) const = 0;
  // The grapheme boundary nearest to `point`, within the line it is on
  // (points above or below the text fall on the first or last line).
  [[nodiscard]] virtual std::size_t hit_test(std::string_view text, const TextStyle& style,
                                             Length width, Point point) const = 0;
};

// The layout constraints of a text along `orientation`: horizontally its
// minimum and preferred widths; vertically its height at `width`, as minimum
// and preferred. The maximum is unbounded and the stretch 0 in both.
[[nodiscard]] LayoutInfo text_layout_info(const TextMeasurer& measurer, std::string_view text,
                                          const TextStyle& style, Orientation orientation,
                                          Length width = kUnbounded);

}  // namespace qv_platform::ui
