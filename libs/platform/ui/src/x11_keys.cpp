/*
 * Translates X11 keysyms, modifier bits and button numbers into the toolkit's values. The
 * functions share no state: keysyms are looked up in a fixed table, the rest by bit tests and
 * switches. An empty optional means the key or button is not of the kind asked about, and the
 * caller goes on to read it another way.
 */
#include "x11_keys.hpp"

#include <X11/X.h>
#include <X11/keysym.h>

#include "qv_platform/ui/keys.hpp"

namespace qv_platform::ui::detail {

namespace {

struct SpecialKey {
  unsigned long keysym;
  std::string_view text;
};

// Shift+Tab usually arrives as XK_ISO_Left_Tab and the keypad's Enter as XK_KP_Enter, so each
// shares the text of its main key.
constexpr SpecialKey kSpecialKeys[] = {
    {XK_Escape, key_text::kEscape},
    {XK_Tab, key_text::kTab},
    {XK_ISO_Left_Tab, key_text::kTab},
    {XK_BackSpace, key_text::kBackspace},
    {XK_Return, key_text::kReturn},
    {XK_KP_Enter, key_text::kReturn},
    {XK_Up, key_text::kUpArrow},
    {XK_Down, key_text::kDownArrow},
    {XK_Left, key_text::kLeftArrow},
    {XK_Right, key_text::kRightArrow},
    {XK_Delete, key_text::kDelete},
    {XK_Home, key_text::kHome},
    {XK_End, key_text::kEnd},
    {XK_Page_Up, key_text::kPageUp},
    {XK_Page_Down, key_text::kPageDown},
};

}  // namespace

std::optional<std::string_view> special_key_text(unsigned long keysym) {
  for (const SpecialKey& key : kSpecialKeys) {
    if (key.keysym == keysym)
      return key.text;
  }
  return std::nullopt;
}

KeyModifiers modifiers_of_state(unsigned state) {
  return {.alt = (state & Mod1Mask) != 0,
          .control = (state & ControlMask) != 0,
          .shift = (state & ShiftMask) != 0,
          .meta = (state & Mod4Mask) != 0};
}

PointerButton pointer_button(unsigned button) {
  switch (button) {
    case Button1:
      return PointerButton::left;
    case Button2:
      return PointerButton::middle;
    case Button3:
      return PointerButton::right;
    default:
      return PointerButton::other;
  }
}

// The X server reports a turn of the wheel as a button click. With a step of 60, button 5 gives
// {0, -60}.
std::optional<Point> wheel_delta(unsigned button, Length step) {
  switch (button) {
    case 4:
      return Point{0, step};
    case 5:
      return Point{0, -step};
    case 6:
      return Point{step, 0};
    case 7:
      return Point{-step, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace qv_platform::ui::detail
