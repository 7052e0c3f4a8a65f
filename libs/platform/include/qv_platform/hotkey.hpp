#pragma once
// Global shortcuts as people write them: modifier names and one key joined
// by "+", in any case.
//
//   auto hotkey = qv_platform::hotkey::parse("shift+cmd+space");
//   hotkey->display() == "Cmd+Shift+Space"
//   hotkey->id()      == parse("Cmd+Shift+Space")->id()
//
// Modifiers: Cmd, Command or Super; Ctrl or Control; Alt or Option; Shift.
// Keys: A-Z, 0-9, Space, Tab, Return (Enter), Escape (Esc), F1-F24, the
// arrows Up, Down, Left and Right (also ArrowUp, ...), and the punctuation
// keys - = [ ] \ ; ' , . / ` by character or by name (Minus, Equal,
// BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period,
// Slash, Backquote). The modifiers come first and the key last; repeating a
// modifier is harmless. Two texts name the same shortcut exactly when their
// ids are equal, whatever the spelling and the order of the modifiers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_platform::hotkey {

// One bit per modifier; a shortcut's modifiers are their union.
enum class Modifier : std::uint8_t { Super = 1, Control = 2, Alt = 4, Shift = 8 };

struct Modifiers {
  std::uint8_t bits = 0;

  [[nodiscard]] constexpr bool has(Modifier modifier) const noexcept {
    return (bits & static_cast<std::uint8_t>(modifier)) != 0;
  }
  constexpr void add(Modifier modifier) noexcept { bits |= static_cast<std::uint8_t>(modifier); }
  friend bool operator==(Modifiers, Modifiers) = default;
};

// A key by its code: the upper-case ASCII character for the keys that print
// one (letters, digits, punctuation and the space bar), and a value above
// 0xFF for the others.
struct Key {
  std::uint16_t code = 0;
  friend bool operator==(Key, Key) = default;
};

inline constexpr Key kTab{0x09};
inline constexpr Key kReturn{0x0D};
inline constexpr Key kEscape{0x1B};
inline constexpr Key kSpace{0x20};
inline constexpr Key kArrowUp{0x201};
inline constexpr Key kArrowDown{0x202};
inline constexpr Key kArrowLeft{0x203};
inline constexpr Key kArrowRight{0x204};
inline constexpr int kFunctionKeyCount = 24;
// F1 to F24.
[[nodiscard]] constexpr Key function_key(int number) noexcept {
  return Key{static_cast<std::uint16_t>(0x100 + number)};
}

struct HotKey {
  Modifiers modifiers;
  Key key;

  // The identity of the shortcut: the modifier bits above the key code.
  [[nodiscard]] constexpr std::uint32_t id() const noexcept {
    return static_cast<std::uint32_t>(modifiers.bits) << 16 | key.code;
  }
  // The canonical spelling: the modifiers in the order Cmd, Ctrl, Alt, Shift,
  // then the key by its first name ("Cmd+Alt+Shift+Space", "Ctrl+F5", "Cmd+/").
  [[nodiscard]] std::string display() const;

  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// The shortcut `text` names, or why it names none, quoting the text and the
// part at fault: "'Cmd+' has an empty part", "'Hyper+K': unknown modifier
// 'Hyper'", "'Cmd+Shift' has no key after its modifiers". White space around
// each part is ignored.
[[nodiscard]] std::expected<HotKey, qv_base::ErrorChain> parse(std::string_view text);

}  // namespace qv_platform::hotkey
