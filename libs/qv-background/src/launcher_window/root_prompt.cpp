// The prompt: its area growing with the text up to 200 and then scrolling
// with the caret, its colours, placeholder and busy state, and its edits.

#include <algorithm>
#include <string>

#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/text_input.hpp"
#include "root_geometry.hpp"

namespace qv_background::generated_LauncherWindow {

using namespace root_geometry;

namespace {

constexpr ui::Length kPromptFontSize = 15;
constexpr float kBusyOpacity = 0.6F;

// Each with two spaces after the ellipsis.
constexpr const char* kTaskPlaceholder =
    "Tell the workspace manager what to do\u2026  @ for agents and files, / for workflows";
constexpr const char* kChatPlaceholder =
    "Ask one or more services\u2026  @ to pick services, / for research";

// The scroll offset (0 or less) that keeps the caret's line, whose top is
// `caret_top` in the text, in a view `visible` high showing the text moved
// up by −`offset`.
ui::Length follow_caret(ui::Length natural, ui::Length visible, ui::Length caret_top,
                        ui::Length offset) {
  // Text that fits needs no scrolling. Returning 0 also drops an offset left over from a longer
  // text after a deletion.
  if (natural <= visible)
    return 0;
  // The caret is above the view, so its line becomes the top one: a caret at 40 with offset -60
  // would show at -20, and the offset becomes -40.
  if (caret_top + offset < 0)
    return -caret_top;
  // The caret's line ends below the view, so it is moved to the bottom edge. With 204 visible, a
  // caret at 300 and offset 0, the line ends at 320, and the offset becomes 204 - 300 - 20 = -116.
  if (caret_top + offset + kCaretLine > visible)
    return visible - caret_top - kCaretLine;
  // The line is already in view, and keeping the offset stops the text from jumping as the caret
  // moves within it.
  return offset;
}

}  // namespace

void InnerLauncherWindow::bind_prompt() {
  const GlobalsAccess globals = GlobalsAccess::through(globals_);
  const auto card_w = [this] { return card_width(); };
  const auto text_width = [this] { return card_width() - kPromptSideMargins; };
  // The height of the scroller's view: 26 for one line and at most 204, as the 4 extra are added
  // after clamping.
  const auto visible_height = [this] {
    return clamped_prompt_text(prompt_natural_height()) + kScrollerExtra;
  };
  // The content is never lower than the view, so the input fills the scroller even when its text
  // is short. Text 300 high gives 300 of content in a view of 204.
  const auto content_height = [this, visible_height] {
    return std::max(visible_height(), prompt_natural_height());
  };

  // Measured without limits, as follow_caret() needs the full height to tell whether the text
  // scrolls; users that need the limits clamp it themselves. Without a measurer it is 0, which
  // clamping turns into the one-line minimum of 22.
  prompt_natural_height_.set_binding([this, globals, text_width] {
    const ui::TextMeasurer* const measurer = globals.measurer();
    if (measurer == nullptr)
      return ui::Length{0};
    return ui::text_input_layout_info(*measurer, prompt_input, ui::Orientation::vertical,
                                      text_width())
        .preferred;
  });

  // Read from the solved column, so the area matches the cell it was given and the rows below
  // start where it ends.
  const auto area_height = [this] { return column_cells_.get()[kPromptCell].size; };
  prompt_opacity.x.set(0);
  prompt_opacity.y.set_binding([this] { return column_cells_.get()[kPromptCell].position; });
  prompt_opacity.width.set_binding(card_w);
  prompt_opacity.height.set_binding(area_height);
  prompt_opacity.opacity.set_binding(
      [this] { return submission_busy.get() ? kBusyOpacity : 1.0F; });
  prompt_area.x.set(0);
  prompt_area.y.set(0);
  prompt_area.width.set_binding(card_w);
  prompt_area.height.set_binding(area_height);

  prompt_scroller.x.set(kPromptLeft);
  prompt_scroller.y.set(kPromptTop);
  prompt_scroller.width.set_binding(text_width);
  prompt_scroller.height.set_binding(visible_height);
  // As wide as the view itself, so the text has no room to scroll sideways; long lines wrap
  // instead.
  prompt_scroller.viewport_width.set_binding(text_width);
  prompt_scroller.viewport_height.set_binding(content_height);
  for (ui::Item* filling : std::initializer_list<ui::Item*>{&prompt_holder, &prompt_input}) {
    filling->x.set(0);
    filling->y.set(0);
    filling->width.set_binding(text_width);
    filling->height.set_binding(content_height);
  }

  prompt_input.font_size.set(kPromptFontSize);
  prompt_input.text_cursor_width.set(1);
  prompt_input.wrap.set(ui::TextWrap::word_wrap);
  prompt_input.single_line.set(false);
  // The flag that dims the prompt also blocks typing, so the text cannot be edited while a
  // submission is busy.
  prompt_input.read_only.set_binding([this] { return submission_busy.get(); });
  prompt_input.color.set_binding([globals] { return globals.color(PaletteColor::text); });
  prompt_input.selection_foreground_color.set_binding(
      [globals] { return globals.color(PaletteColor::text); });
  prompt_input.selection_background_color.set_binding(
      [globals] { return globals.color(PaletteColor::accent_ring); });
  prompt_input.edited.set_handler(
      [this](std::string text) { prompt_edited.call(std::move(text)); });
  // The offset is recomputed when the caret moves, starting from the current one, so the view
  // shifts only as far as the caret's line requires.
  prompt_input.cursor_position_changed.set_handler([this, visible_height](ui::Rect caret) {
    const ui::Length offset = follow_caret(prompt_natural_height(), visible_height(), caret.y,
                                           prompt_scroller.viewport_y.get());
    prompt_scroller.viewport_y.set(offset);
  });

  // The placeholder shows only over an empty prompt: a clip of no area hides
  // it otherwise.
  placeholder_clip.width.set(0);
  placeholder_clip.height.set(0);
  placeholder_clip.clip.set_binding([this] { return !prompt_empty.get(); });
  placeholder.text.set_binding(
      [this] { return std::string(chat_mode.get() ? kChatPlaceholder : kTaskPlaceholder); });
  placeholder.font_size.set(kPromptFontSize);
  placeholder.overflow.set(ui::TextOverflow::elide);
  placeholder.wrap.set(ui::TextWrap::no_wrap);
  placeholder.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  // The same left, top and width as the scroller, so the placeholder starts where typed text will.
  // It stays on one line and is elided if too long.
  placeholder.x.set(kPromptLeft);
  placeholder.y.set(kPromptTop);
  placeholder.width.set_binding(text_width);
  placeholder.height.set_binding([this, globals, text_width] {
    const ui::LayoutInfo height =
        globals.text_layout(placeholder, ui::Orientation::vertical, text_width());
    // The minimum wins where the preferred height is smaller, so the line is not given less than
    // it needs.
    return std::max(height.preferred, height.min);
  });
}

}  // namespace qv_background::generated_LauncherWindow
