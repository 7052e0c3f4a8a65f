#pragma once
// Severity of a log event or span, most severe first: a filter set to a level
// admits that level and every level before it (`level <= max`).

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_trace {

enum class Level : std::uint8_t { error, warn, info, debug, trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

// The level named `name`, in any letter case ("warn", "WARN"); for filters
// read from the environment or a command line.
[[nodiscard]] std::optional<Level> parse_level(std::string_view name) noexcept;

}  // namespace qv_trace
