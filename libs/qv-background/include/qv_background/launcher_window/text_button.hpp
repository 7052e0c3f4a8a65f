#pragma once
// A small button with a one-line caption, as the submission row's Details
// and Retry and the capture chips' Stop buttons are: a cell as wide as the
// button and 36 high, holding a face of that width and 26 high 5 from its
// top, corners of 6, the caption centred at its natural size. It is a
// FocusableControl: a click, Return or Space while focused and the default
// action raise `clicked`; a click leaves the focus where it is; Tab reaches
// it and then shows the accent ring.
//
//   TextButton details;
//   details.set_up(kDetailsButton, globals);
//   details.clicked.set_handler([&] { show_submission_details.call(); });
//   details.holder.x.set_binding(...);   // the user places the cell
//
// Its user lists the items in its item array (holder › face › touch, focus
// scope, ring clip › ring, and the caption) and answers for the face with
// accessible_state().

#include <string_view>

#include "qv_background/launcher_window/focusable_control.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_platform/ui/accessibility.hpp"
#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/layout.hpp"

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

// How the face and caption look.
enum class TextButtonFace {
  // Muted caption; the face fills faintly while the pointer is over it.
  quiet,
  // Bold caption in the text colour on the card's own colour with a
  // hairline border, whatever the pointer does.
  prominent,
};

struct TextButtonStyle {
  ui::Length width;
  std::string_view caption;
  std::string_view accessible_label;
  TextButtonFace face;
};

inline constexpr TextButtonStyle kDetailsButton{60, "Details", "Error details",
                                                TextButtonFace::quiet};
inline constexpr TextButtonStyle kRetryButton{56, "Retry", "Retry", TextButtonFace::prominent};

struct TextButton : FocusableControl {
  ui::EmptyItem holder;
  ui::BorderedRectangleItem face;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  ui::SimpleTextItem caption;
  ui::BorderedRectangleItem focus_ring;

  // Sizes the cell and the face, installs the shared behaviour and the
  // colours of `style`. Once; `style`'s texts must outlive the button (they
  // are literals).
  void set_up(const TextButtonStyle& style, const GlobalsAccess& globals);

  // Exactly the button's width: the cell neither stretches nor shrinks.
  [[nodiscard]] ui::LayoutInfo width_info() const;
  // The face as assistive technologies see it: a button with the style's
  // label, enabled, whose default action is a click.
  [[nodiscard]] ui::AccessibleState accessible_state() const;

 private:
  TextButtonStyle style_{};
};

}  // namespace qv_background::generated_LauncherWindow
