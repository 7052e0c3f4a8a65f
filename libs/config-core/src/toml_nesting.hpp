#pragma once
// How deep a TOML text nests, measured before the TOML reader sees it.
//
// toml++ builds and tears down nested tables by recursion, and so does every
// walk of the engine over a value, so a text of a few kilobytes
// ("a.a.a....a = 1" with thousands of segments) would overflow the stack.
// The measure reads the text without recursion and refuses it at the first
// level past loader::kMaxNesting (see loader.hpp for what counts as a level).

#include <optional>
#include <string_view>

#include "config_core/layer_fault.hpp"

namespace config_core::loader {

// The fault of a text that nests deeper than kMaxNesting, at the key
// segment or bracket that opens the level too many. None for any other text,
// including one the measure cannot follow to its end: that text is not TOML,
// and the reader then reports the syntax error at or before the point where
// the measure stopped.
[[nodiscard]] std::optional<TomlSyntaxError> nesting_fault(std::string_view text);

}  // namespace config_core::loader
