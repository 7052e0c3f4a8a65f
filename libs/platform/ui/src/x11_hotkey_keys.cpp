/*
 * Translates a shortcut's modifiers and key into the X modifier mask and keysym, trying code
 * ranges first and a small table last.
 */
#include "x11_hotkey_keys.hpp"

#include <X11/keysym.h>

namespace qv_platform::ui::detail {

namespace {

struct NamedKeysym {
  hotkey::Key key;
  KeySym keysym;
};

constexpr NamedKeysym kNamedKeysyms[] = {
    {hotkey::kTab, XK_Tab},          {hotkey::kReturn, XK_Return},  {hotkey::kEscape, XK_Escape},
    {hotkey::kArrowUp, XK_Up},       {hotkey::kArrowDown, XK_Down}, {hotkey::kArrowLeft, XK_Left},
    {hotkey::kArrowRight, XK_Right},
};

}  // namespace

unsigned modifier_mask(hotkey::Modifiers modifiers) {
  unsigned mask = 0;
  for (const ModifierMask& entry : kModifierMasks) {
    if (modifiers.has(entry.modifier))
      mask |= entry.mask;
  }
  return mask;
}

std::optional<KeySym> keysym_of(hotkey::Key key) {
  // Tested before the printable range, which also contains the capitals: 'C' becomes XK_a + 2, the
  // unshifted XK_c.
  if (key.code >= 'A' && key.code <= 'Z')
    return XK_a + (key.code - 'A');
  // Space, digits and punctuation are their own Latin-1 keysyms.
  if (key.code >= 0x20 && key.code < 0x7F)
    return key.code;
  // Function keys count from 0x101, so 0x101 gives XK_F1 and 0x103 gives XK_F1 + 2, XK_F3.
  if (key.code > 0x100 && key.code <= 0x100 + hotkey::kFunctionKeyCount)
    return XK_F1 + (key.code - 0x101);
  for (const NamedKeysym& entry : kNamedKeysyms) {
    if (entry.key == key)
      return entry.keysym;
  }
  return std::nullopt;
}

}  // namespace qv_platform::ui::detail
