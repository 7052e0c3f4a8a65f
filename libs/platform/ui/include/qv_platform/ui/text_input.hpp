#pragma once
// What layout and the window measure of a text input: its text style, its
// layout constraints (the preferred height at a width is what a growing
// multi-line input binds its height to) and its caret.
//
// The window edits the focused input with the keys its key handler rejects:
// the caret and the anchor stay at grapheme boundaries; text is typed when
// neither control nor meta is held; Backspace and Delete remove the
// selection or one grapheme cluster; Left, Right, Up, Down, Home and End
// (of the laid-out line) move the caret, Shift extending the selection;
// Control+A, C, X and V select all, copy, cut and paste through the
// adapter's clipboard; Return inserts "\n" unless the input is single-line;
// Tab is never inserted. A read-only input refuses edits but moves the caret
// and copies. `edited` follows every user edit with the whole text, never a
// programmatic set; `cursor_position_changed` follows every move of the
// focused input's caret. A press places the caret and a drag selects.
//
//   prompt_height.set_binding([this] {
//     return text_input_layout_info(measurer, prompt, Orientation::vertical,
//                                   prompt.width.get()).preferred;
//   });

#include <cstddef>

#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/text_measurer.hpp"

namespace qv_platform::ui {

// Family, size and weight of the input; word wrap unless it is one line.
[[nodiscard]] TextStyle text_style_of(const TextInputItem& input);

// The input's constraints along `orientation` for its current text:
// horizontally its minimum and preferred widths, vertically the height of
// its lines at `width` (at least one line).
[[nodiscard]] LayoutInfo text_input_layout_info(const TextMeasurer& measurer,
                                                const TextInputItem& input, Orientation orientation,
                                                Length width = kUnbounded);

// The caret before byte `offset` in the input's coordinates: as wide as
// text_cursor_width and one line high.
[[nodiscard]] Rect text_input_caret_rect(const TextMeasurer& measurer, const TextInputItem& input,
                                         std::size_t offset);

}  // namespace qv_platform::ui
