#pragma once
// The launcher's default shortcuts as the shortcut tests press them: each
// parsed shortcut with the modifiers XTest holds down to type it.

#include <string_view>

#include "qv_platform/hotkey.hpp"
#include "qv_platform/ui/events.hpp"

namespace qv_background::testing {

inline qv_platform::hotkey::HotKey parsed_hotkey(std::string_view text) {
  return qv_platform::hotkey::parse(text).value();
}

inline const qv_platform::hotkey::HotKey kCoding = parsed_hotkey("Cmd+Shift+Space");
inline const qv_platform::hotkey::HotKey kWebChat = parsed_hotkey("Cmd+Alt+Shift+Space");
inline const qv_platform::hotkey::HotKey kHoldToTalk = parsed_hotkey("Cmd+Alt+Space");
inline constexpr qv_platform::ui::KeyModifiers kCodingKeys{.shift = true, .meta = true};
inline constexpr qv_platform::ui::KeyModifiers kWebChatKeys{
    .alt = true, .shift = true, .meta = true};
inline constexpr qv_platform::ui::KeyModifiers kHoldToTalkKeys{.alt = true, .meta = true};

}  // namespace qv_background::testing
