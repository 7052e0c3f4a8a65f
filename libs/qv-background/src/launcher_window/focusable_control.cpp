#include "qv_background/launcher_window/focusable_control.hpp"

#include "cell_placement.hpp"
#include "qv_platform/ui/keys.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

constexpr ui::Length kRingWidth = 1.5F;

bool is_tab_navigation(ui::FocusReason reason) {
  return reason == ui::FocusReason::tab_forward || reason == ui::FocusReason::tab_backward;
}

bool activates(const ui::KeyEvent& event) {
  // Exactly Return or Space, whatever modifiers are held.
  return event.text == ui::key_text::kReturn || event.text == ui::key_text::kSpace;
}

}  // namespace

void FocusableControl::wire(const ControlItems& items, ui::Length radius,
                            const GlobalsAccess& globals) {
  fill(items.touch, items.body);
  fill(items.focus, items.body);
  fill(items.ring, items.body);

  items.touch.mouse_cursor.set(ui::MouseCursor::pointer);
  items.touch.clicked.set_handler([this] { clicked.call(); });

  items.focus.focus_on_click.set(false);
  items.focus.focus_on_tab_navigation.set(true);
  items.focus.focus_gained.set_handler(
      [this](ui::FocusReason reason) { keyboard_focus.set(is_tab_navigation(reason)); });
  items.focus.key_pressed.set_handler([this](const ui::KeyEvent& event) {
    if (!activates(event))
      return ui::EventResult::reject;
    clicked.call();
    return ui::EventResult::accept;
  });

  // The clip has no area of its own: while clipping it hides the ring, and
  // without clipping the ring draws at its own bounds.
  items.ring_clip.width.set(0);
  items.ring_clip.height.set(0);
  items.ring_clip.clip.set_binding([this, &focus = items.focus] { return !ring_visible(focus); });
  items.ring.border_width.set(kRingWidth);
  items.ring.border_radius.set(radius);
  items.ring.background.set(ui::kTransparent);
  items.ring.border_color.set_binding([globals] { return globals.color(PaletteColor::accent); });
}

}  // namespace qv_background::generated_LauncherWindow
