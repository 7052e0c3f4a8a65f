#pragma once
// The texts of the special keys. A key event carries the text its key
// produces; keys without a character of their own have a fixed text, from
// the control characters or from the private-use range U+F700..U+F8FF.
//
//   if (event.text == key_text::kReturn && !event.modifiers.shift) submit();

#include <string_view>

namespace qv_platform::ui {

namespace key_text {

inline constexpr std::string_view kBackspace = "\x08";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kReturn = "\n";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kSpace = " ";
inline constexpr std::string_view kUpArrow = "\uF700";
inline constexpr std::string_view kDownArrow = "\uF701";
inline constexpr std::string_view kLeftArrow = "\uF702";
inline constexpr std::string_view kRightArrow = "\uF703";
inline constexpr std::string_view kDelete = "\uF728";
inline constexpr std::string_view kHome = "\uF729";
inline constexpr std::string_view kEnd = "\uF72B";
inline constexpr std::string_view kPageUp = "\uF72C";
inline constexpr std::string_view kPageDown = "\uF72D";

}  // namespace key_text

// Whether `text` is typed text rather than a special key: not empty, and
// without control characters (Return's "\n" excepted) or code points of the
// special-key range U+F700..U+F8FF.
[[nodiscard]] bool is_typed_text(std::string_view text);

}  // namespace qv_platform::ui
