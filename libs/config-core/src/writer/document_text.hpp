#pragma once
// How the editor spells new keys and strings.

#include <span>
#include <string>
#include <string_view>

namespace config_core::writer::text {

// A basic string with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string basic_string(std::string_view content);

// A key segment: bare when it can be, else a basic string.
[[nodiscard]] std::string key(std::string_view segment);

// Segments joined by ".", each spelled by `key`.
[[nodiscard]] std::string dotted(std::span<const std::string> segments);

}  // namespace config_core::writer::text
