#pragma once
// The measurer of real fonts, through pango and fontconfig: what layout, the
// text input and the renderer all ask, so that what is measured is exactly
// what is drawn.
//
//   PangoTextMeasurer measurer;               // the "Sans" family by default
//   Renderer renderer(measurer);
//   Window window(loop, root, std::move(adapter), measurer);
//
// Texts are always set as plain text, never as markup ("<b>" shows as the
// three characters it is); text that is not UTF-8 is shown with U+FFFD for
// each ill-formed sequence. Sizes are pixels; hinting is off, so a text has
// the same width at every position. Wrapped lines break between words and,
// for a word wider than the box, between graphemes; elided lines end in "…".
// A right-to-left paragraph (Hebrew, Arabic) keeps its own direction.
//
// Laid-out texts are kept (up to a few hundred, the least recently used going
// first), so a frame that draws what the last one measured lays nothing out
// again; a change of text, style or width lays the text out anew. Like the
// rest of the toolkit it belongs to the UI thread.

#include <memory>
#include <string>

#include "qv_platform/ui/text_measurer.hpp"

namespace qv_platform::ui {

namespace detail {
class PangoLayouts;
}

class PangoTextMeasurer final : public TextMeasurer {
 public:
  // `default_family` serves texts whose style names none.
  explicit PangoTextMeasurer(std::string default_family = "Sans");
  ~PangoTextMeasurer() override;
  PangoTextMeasurer(const PangoTextMeasurer&) = delete;
  PangoTextMeasurer& operator=(const PangoTextMeasurer&) = delete;

  [[nodiscard]] TextSize measure(std::string_view text, const TextStyle& style,
                                 Length width) const override;
  [[nodiscard]] std::vector<TextLine> lines(std::string_view text, const TextStyle& style,
                                            Length width) const override;
  [[nodiscard]] Rect caret_rect(std::string_view text, const TextStyle& style, Length width,
                                std::size_t offset) const override;
  [[nodiscard]] std::size_t hit_test(std::string_view text, const TextStyle& style, Length width,
                                     Point point) const override;

  // The laid-out texts, which the renderer draws.
  [[nodiscard]] detail::PangoLayouts& layouts() const { return *layouts_; }

 private:
  std::unique_ptr<detail::PangoLayouts> layouts_;
};

}  // namespace qv_platform::ui
