#pragma once
// The root's fixed lengths, shared by the files that lay it out.

#include <algorithm>
#include <cstddef>

#include "qv_platform/ui/easing.hpp"
#include "qv_platform/ui/geometry.hpp"

namespace qv_background::generated_LauncherWindow::root_geometry {

namespace ui = qv_platform::ui;

inline constexpr ui::Length kWindowWidth = 640;
// The window is the card column and the card's border, top and bottom.
inline constexpr ui::Length kWindowBorder = 2;
inline constexpr ui::CubicBezier kEaseOut{0, 0, 0.58, 1};

// The prompt's text grows from one line to 200, then scrolls.
inline constexpr ui::Length kMinPromptText = 22;
inline constexpr ui::Length kMaxPromptText = 200;
// The prompt area holds its text 18 down, 16 up from the bottom, and 22 in
// from either side.
inline constexpr ui::Length kPromptAreaExtra = 34;
inline constexpr ui::Length kPromptLeft = 22;
inline constexpr ui::Length kPromptTop = 18;
inline constexpr ui::Length kPromptSideMargins = 44;
inline constexpr ui::Length kScrollerExtra = 4;
// The height of the caret's line that the scrolling keeps in view.
inline constexpr ui::Length kCaretLine = 20;

inline constexpr ui::Length kToolbarHeight = 54;
inline constexpr ui::Length kToolbarRowTop = 10;
inline constexpr ui::Length kToolbarRowHeight = 32;

// The panel list's header row, present while the panel has a title.
inline constexpr ui::Length kPanelHeaderHeight = 32;

[[nodiscard]] inline ui::Length clamped_prompt_text(ui::Length natural) {
  return std::clamp(natural, kMinPromptText, kMaxPromptText);
}

// The cells of the card column, top to bottom.
enum ColumnCell : std::size_t {
  kPromptCell,
  kAutocompleteCell,
  kMentionsCell,
  kCaptureCell,
  kSubmissionCell,
  kToolbarCell,
  kPanelCell,
};

// The cells of the toolbar row, left to right (chips 0 to 3 follow the gap).
enum ToolbarCell : std::size_t {
  kModeSwitchCell,
  kModeSwitchGapCell,
  kFirstChipCell,
  kSpringCell = kFirstChipCell + 4,
  kOptionsCell,
  kHoldToTalkCell,
  kSendGapCell,
  kSendCell,
};

}  // namespace qv_background::generated_LauncherWindow::root_geometry
