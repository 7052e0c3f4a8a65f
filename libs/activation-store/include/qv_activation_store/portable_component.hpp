#pragma once
// Whether a text can name one path component on every supported system.

#include <string_view>

namespace qv_activation_store {

// False for "", for a text ending in a space or a dot, for one holding a
// character below U+0020 or one of " * / : < > ? \ |, and for one whose stem
// (the part before its first dot, trailing spaces removed) is, ignoring ASCII
// case, a reserved device name: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9,
// LPT1-LPT9, or COM/LPT followed by a superscript 1, 2 or 3. COM0 and LPT0 pass.
[[nodiscard]] bool is_portable_component(std::string_view text);

}  // namespace qv_activation_store
