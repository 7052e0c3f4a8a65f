#pragma once
// A global shortcut in X11 terms: the modifier mask its grab and its
// synthetic press use, and the keysym of its key.

#include <X11/Xlib.h>

#include <optional>
#include <string_view>

#include "qv_platform/hotkey.hpp"

namespace qv_platform::ui::detail {

// The modifiers a shortcut can name; the others (the locks, the pointer
// buttons) do not tell shortcuts apart.
inline constexpr unsigned kShortcutModifiers = Mod4Mask | ControlMask | Mod1Mask | ShiftMask;

// The X modifier bit of each shortcut modifier (Cmd is Mod4, Alt Mod1),
// and the modifier's name as shortcuts are written.
struct ModifierMask {
  hotkey::Modifier modifier;
  unsigned mask;
  std::string_view name;
};

inline constexpr ModifierMask kModifierMasks[] = {
    {hotkey::Modifier::Super, Mod4Mask, "Cmd"},
    {hotkey::Modifier::Control, ControlMask, "Ctrl"},
    {hotkey::Modifier::Alt, Mod1Mask, "Alt"},
    {hotkey::Modifier::Shift, ShiftMask, "Shift"},
};

[[nodiscard]] unsigned modifier_mask(hotkey::Modifiers modifiers);

// The keysym of `key`, or nothing for a key X has no keysym for.
[[nodiscard]] std::optional<KeySym> keysym_of(hotkey::Key key);

}  // namespace qv_platform::ui::detail
