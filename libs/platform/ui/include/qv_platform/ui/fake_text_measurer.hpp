#pragma once
// A measurer with fixed, font-free metrics, for layout without a display:
//
// - every grapheme (space included) advances 0.6 × size, 0.65 × size at
//   weight 600 or more;
// - a line is 4/3 × size high (15 px text: 20 px lines);
// - wrapped text breaks greedily at spaces, and a word wider than the box
//   between graphemes;
// - the minimum width of an elided line is the width of "…" (one grapheme).

#include "qv_platform/ui/text_measurer.hpp"

namespace qv_platform::ui {

class FakeTextMeasurer final : public TextMeasurer {
 public:
  [[nodiscard]] static Length advance(const TextStyle& style);
  [[nodiscard]] static Length line_height(const TextStyle& style);

  [[nodiscard]] TextSize measure(std::string_view text, const TextStyle& style,
                                 Length width) const override;
  [[nodiscard]] std::vector<TextLine> lines(std::string_view text, const TextStyle& style,
                                            Length width) const override;
  [[nodiscard]] Rect caret_rect(std::string_view text, const TextStyle& style, Length width,
                                std::size_t offset) const override;
  [[nodiscard]] std::size_t hit_test(std::string_view text, const TextStyle& style, Length width,
                                     Point point) const override;
};

}  // namespace qv_platform::ui
