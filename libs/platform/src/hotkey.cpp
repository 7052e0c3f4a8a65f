/*
 * Turns shortcut texts such as "Cmd+Shift+K" into a HotKey and back into one standard spelling.
 * Parsing splits the text at plus signs, trims the parts, and looks each one up first as a
 * modifier and then as a key; the key has to be the last part. The name tables serve both
 * directions, so their order decides which spelling is shown.
 */
#include "qv_platform/hotkey.hpp"

#include <optional>
#include <vector>

#include "qv_base/decimal.hpp"
#include "qv_base/text.hpp"

namespace qv_platform::hotkey {
namespace {

struct ModifierName {
  std::string_view name;  // compared without regard to ASCII case
  Modifier modifier;
};

// Several names may map to one modifier: "Option+K" and "alt+k" parse to the same shortcut, which
// is shown as "Alt+K".
constexpr ModifierName kModifierNames[] = {
    {"Cmd", Modifier::Super},    {"Command", Modifier::Super},   {"Super", Modifier::Super},
    {"Ctrl", Modifier::Control}, {"Control", Modifier::Control}, {"Alt", Modifier::Alt},
    {"Option", Modifier::Alt},   {"Shift", Modifier::Shift},
};

// The display order; the first name of each modifier above is the one shown.
constexpr ModifierName kModifierDisplay[] = {
    {"Cmd", Modifier::Super},
    {"Ctrl", Modifier::Control},
    {"Alt", Modifier::Alt},
    {"Shift", Modifier::Shift},
};

struct KeyName {
  std::string_view name;  // compared without regard to ASCII case
  Key key;
};

// Keys known by a name; the first name of a key that prints no character is
// the one shown.
constexpr KeyName kKeyNames[] = {
    {"Space", kSpace},         {"Tab", kTab},
    {"Return", kReturn},       {"Enter", kReturn},
    {"Escape", kEscape},       {"Esc", kEscape},
    {"Up", kArrowUp},          {"ArrowUp", kArrowUp},
    {"Down", kArrowDown},      {"ArrowDown", kArrowDown},
    {"Left", kArrowLeft},      {"ArrowLeft", kArrowLeft},
    {"Right", kArrowRight},    {"ArrowRight", kArrowRight},
    {"Minus", Key{'-'}},       {"Equal", Key{'='}},
    {"BracketLeft", Key{'['}}, {"BracketRight", Key{']'}},
    {"Backslash", Key{'\\'}},  {"Semicolon", Key{';'}},
    {"Quote", Key{'\''}},      {"Comma", Key{','}},
    {"Period", Key{'.'}},      {"Slash", Key{'/'}},
    {"Backquote", Key{'`'}},
};

// The plus sign is absent because it separates the parts, so it can't be written as a key.
constexpr std::string_view kPunctuation = "-=[]\\;',./`";

bool names_equal(std::string_view written, std::string_view name) {
  return qv_base::to_ascii_lower(written) == qv_base::to_ascii_lower(name);
}

std::optional<Modifier> modifier_named(std::string_view part) {
  for (const ModifierName& entry : kModifierNames) {
    if (names_equal(part, entry.name))
      return entry.modifier;
  }
  return std::nullopt;
}

std::optional<Key> function_key_named(std::string_view part) {
  if (part.size() < 2 || (part[0] != 'F' && part[0] != 'f'))
    return std::nullopt;
  const std::string_view digits = part.substr(1);
  // This also keeps names unique: "F5" is accepted, while "F05", "F+5" and "F0" are not.
  if (digits.front() < '1' || digits.front() > '9')
    return std::nullopt;  // no sign, no leading zero
  const auto number = qv_base::parse_unsigned_decimal<unsigned>(digits);
  if (!number || *number > kFunctionKeyCount)
    return std::nullopt;
  return function_key(static_cast<int>(*number));
}

// A single character is decided here and never reaches the tables, so "f" is the letter F and not
// an unfinished function key. Longer names try the table first and then the function keys.
std::optional<Key> key_named(std::string_view part) {
  if (part.size() == 1) {
    const char c = part.front();
    if ((c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos)
      return Key{static_cast<std::uint16_t>(c)};
    // Letters are stored by their capital, so "k" and "K" give the same key: 'k' - 'a' + 'A' is
    // 75, the code of 'K'.
    if (c >= 'a' && c <= 'z')
      return Key{static_cast<std::uint16_t>(c - 'a' + 'A')};
    if (c >= 'A' && c <= 'Z')
      return Key{static_cast<std::uint16_t>(c)};
    return std::nullopt;
  }
  for (const KeyName& entry : kKeyNames) {
    if (names_equal(part, entry.name))
      return entry.key;
  }
  return function_key_named(part);
}

std::string key_display(Key key) {
  // Codes of visible ASCII characters are shown as themselves, so a key written "Minus" comes back
  // as "-". The space, 0x20, is left out of the range because it would be invisible.
  if (key.code > 0x20 && key.code < 0x7F)
    return std::string(1, static_cast<char>(key.code));
  // Function keys sit just above 0x100: code 0x105 is shown as "F5".
  if (key.code > 0x100 && key.code <= 0x100 + kFunctionKeyCount)
    return "F" + std::to_string(key.code - 0x100);
  for (const KeyName& entry : kKeyNames) {
    if (entry.key == key)
      return std::string(entry.name);
  }
  return "Key" + std::to_string(key.code);  // unreachable for parsed keys
}

// The result has at least one part, and the parts are views into text, which must outlive them.
// Empty parts are kept so that parse can refuse them: "Ctrl+" gives "Ctrl" and "", and "Cmd++"
// gives "Cmd" and two empty parts.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto plus = text.find('+');
    // Without a further plus sign the count is npos, and substr then takes the whole remainder.
    parts.push_back(qv_base::trim_ascii(text.substr(0, plus)));
    if (plus == std::string_view::npos)
      return parts;
    text.remove_prefix(plus + 1);
  }
}

}  // namespace

// Modifiers appear in the table's fixed order, whatever order they were written in: "shift+cmd+k"
// is shown as "Cmd+Shift+K".
std::string HotKey::display() const {
  std::string text;
  for (const ModifierName& entry : kModifierDisplay) {
    if (modifiers.has(entry.modifier)) {
      text += entry.name;
      text += '+';
    }
  }
  return text + key_display(key);
}

// A key without modifiers is accepted, so "F5" alone is a valid shortcut. The error texts quote
// the whole input and, where one part is to blame, that part too.
std::expected<HotKey, qv_base::ErrorChain> parse(std::string_view text) {
  const auto failure = [](std::string message) {
    return std::unexpected(qv_base::ErrorChain(std::move(message)));
  };
  const std::string quoted = "'" + std::string(text) + "'";
  if (qv_base::trim_ascii(text).empty())
    return failure("an empty text names no shortcut");
  const std::vector<std::string_view> parts = split_parts(text);
  HotKey hotkey;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const std::string named = "'" + std::string(part) + "'";
    if (part.empty())
      return failure(quoted + " has an empty part");
    const bool last = i + 1 == parts.size();
    // Modifiers are tried before keys, so that a modifier in last place gets its own message
    // instead of "unknown key".
    if (const auto modifier = modifier_named(part)) {
      if (last)
        return failure(quoted + " has no key after its modifiers");
      hotkey.modifiers.add(*modifier);
      continue;
    }
    const auto key = key_named(part);
    if (!key) {
      return failure(quoted + ": unknown " + (last ? "key " : "modifier ") + named);
    }
    // A known key in an earlier place is reported apart from an unknown word: "K+Cmd" fails here
    // on 'K' and never gets as far as "Cmd".
    if (!last) {
      return failure(quoted + ": " + named + " is a key, not a modifier; the key comes last");
    }
    // Reached for the last part alone, so the key is set exactly once before the loop ends.
    hotkey.key = *key;
  }
  return hotkey;
}

}  // namespace qv_platform::hotkey
