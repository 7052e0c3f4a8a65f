#pragma once
// The launcher's three global shortcuts as texts: each must name a shortcut,
// and no two may name the same one, however they are spelt.

#include <string>
#include <string_view>

#include "qv_background/environment.hpp"
#include "qv_platform/hotkey.hpp"

namespace qv_background {

// `text` trimmed of white space, once it names a shortcut. Fails with
// "hotkey must not be empty", or with "invalid hotkey '<trimmed text>'"
// caused by the shortcut parser's reason.
[[nodiscard]] SettingResult<std::string> validate_hotkey_value(std::string_view text);

// Parses the three shortcuts (failing with "invalid coding hotkey '<text>'",
// "invalid web chat hotkey '<text>'" or "invalid hold-to-talk hotkey
// '<text>'" over the parser's reason) and refuses the first pair, in the
// order coding/chat, coding/hold-to-talk, chat/hold-to-talk, that names one
// shortcut: "coding and web chat hotkeys must be different; both resolve to
// <coding text>", and likewise.
[[nodiscard]] SettingResult<void> ensure_distinct_hotkeys(std::string_view coding,
                                                          std::string_view chat,
                                                          std::string_view hold_to_talk);

// The shortcut `text` names, or "<context> '<text>'" caused by the parser's
// reason.
[[nodiscard]] SettingResult<qv_platform::hotkey::HotKey> parse_hotkey_as(std::string_view context,
                                                                         std::string_view text);

}  // namespace qv_background
