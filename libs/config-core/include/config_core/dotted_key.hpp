#pragma once
// Dotted keys: a setting is addressed by the names of the tables that lead to
// it and its own name, joined by "." ("background.always-on-voice").
//
// Names are compared as bytes, with no quoting or unescaping, so a name that
// itself holds a "." cannot be told from a nested path. Pins, the security
// floor and the pin check all use the one textual test below; an asterisk
// segment is that character, never a wildcard.

#include <string_view>

namespace config_core {

// Whether `outer` covers `inner`: they are equal, or `inner` begins with
// `outer` followed by ".". "sandbox" covers "sandbox.mode"; "sandbox.mode"
// does not cover "sandbox.modes".
[[nodiscard]] bool covers(std::string_view outer, std::string_view inner) noexcept;

// Whether either key covers the other.
[[nodiscard]] bool overlaps(std::string_view a, std::string_view b) noexcept;

}  // namespace config_core
