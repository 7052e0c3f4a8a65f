#pragma once
// X11 keys, pointer buttons and modifier masks in the toolkit's terms.

#include <optional>
#include <string_view>

#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/geometry.hpp"

namespace qv_platform::ui::detail {

// The fixed text of a special key's keysym (Escape, Return, the arrows, ...),
// or nothing for a key that types its character.
[[nodiscard]] std::optional<std::string_view> special_key_text(unsigned long keysym);

// The modifiers held in an event's state mask.
[[nodiscard]] KeyModifiers modifiers_of_state(unsigned state);

[[nodiscard]] PointerButton pointer_button(unsigned button);

// How far the content moves, `step` per turn, for wheel buttons 4 to 7, if
// `button` is one: up and left move it towards its start.
[[nodiscard]] std::optional<Point> wheel_delta(unsigned button, Length step);

}  // namespace qv_platform::ui::detail
