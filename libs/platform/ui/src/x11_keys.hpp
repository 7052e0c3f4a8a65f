#pragma once
// X11 keys and modifier masks in the toolkit's terms.

#include <optional>
#include <string_view>

#include "qv_platform/ui/events.hpp"

namespace qv_platform::ui::detail {

// The fixed text of a special key's keysym (Escape, Return, the arrows, ...),
// or nothing for a key that types its character.
[[nodiscard]] std::optional<std::string_view> special_key_text(unsigned long keysym);

// The modifiers held in an event's state mask.
[[nodiscard]] KeyModifiers modifiers_of_state(unsigned state);

}  // namespace qv_platform::ui::detail
