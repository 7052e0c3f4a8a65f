#pragma once
// What the background process reads of the resolved configuration: the
// always-on voice choice, and whether a lower scope pinned it against the
// user's own save.

#include <expected>
#include <optional>

#include "config_core/load.hpp"
#include "config_core/pinned_write.hpp"

namespace config_core::background {

inline constexpr std::string_view kAlwaysOnVoiceKey = "background.always-on-voice";

// The boolean at /background/always-on-voice; none when unset or not a
// boolean.
[[nodiscard]] std::optional<bool> always_on_voice(const Resolved& resolved);

// The refusal of saving the always-on choice at user scope, when a lower
// scope pinned it; success when the save may proceed.
[[nodiscard]] std::expected<void, provenance::PinnedWrite> may_save_always_on_voice(
    const Resolved& resolved);

}  // namespace config_core::background
