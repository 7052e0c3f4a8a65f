#pragma once
// The logging options a program's command line offers (--log-level,
// --log-format, --log-dir, --log-file) and the set-up they lead to. The
// option group itself is declared by the program's command line; this header
// holds the parsed record and the value tables the parser matches against.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_logging/error.hpp"
#include "qv_trace/level.hpp"

namespace qv_logging {

class LoggingGuard;

enum class CliLogLevel : std::uint8_t { error, warn, info, debug, trace };
enum class CliLogFormat : std::uint8_t { plaintext, json };

// One value an option accepts: the exact (case-sensitive) spelling and its
// help text, listed in declaration order.
template <class Value>
struct CliValue {
  Value value;
  std::string_view name;
  std::string_view help;
};

inline constexpr std::array<CliValue<CliLogLevel>, 5> kCliLogLevels = {{
    {CliLogLevel::error, "error", "Only error conditions"},
    {CliLogLevel::warn, "warn", "Errors and warnings"},
    {CliLogLevel::info, "info", "Errors, warnings, and informational messages"},
    {CliLogLevel::debug, "debug", "All above plus debug information"},
    {CliLogLevel::trace, "trace", "All above plus detailed tracing"},
}};

inline constexpr std::array<CliValue<CliLogFormat>, 2> kCliLogFormats = {{
    {CliLogFormat::plaintext, "plaintext", "Human-readable plaintext format"},
    {CliLogFormat::json, "json", "Structured JSON format"},
}};

// The lower-case value name ("info").
[[nodiscard]] std::string_view to_string(CliLogLevel level) noexcept;
[[nodiscard]] std::string_view to_string(CliLogFormat format) noexcept;
// The value spelled exactly `name`, or nothing.
[[nodiscard]] std::optional<CliLogLevel> parse_cli_log_level(std::string_view name) noexcept;
[[nodiscard]] std::optional<CliLogFormat> parse_cli_log_format(std::string_view name) noexcept;

// The facade level of the same name.
[[nodiscard]] qv_trace::Level facade_level(CliLogLevel level) noexcept;

// Whether a program logs to a file even when its options do not ask for one.
enum class ForceFile : bool { no, yes };

struct CliLoggingArgs {
  std::optional<CliLogLevel> log_level{};    // absent: the caller's default
  std::optional<CliLogFormat> log_format{};  // absent: plaintext
  std::optional<std::string> log_dir{};
  std::optional<std::string> log_file{};

  // Sets up logging for `component` from these options: to standard error
  // (no guard) unless a file is asked for by --log-file, --log-dir,
  // ForceFile::yes or the presence of QV_LOG_FILE; then to the bounded log
  // file (10 MiB, 5 files) that choose_log_destination names. See
  // log_destination.hpp for the path rules.
  [[nodiscard]] Result<std::optional<LoggingGuard>> init_with_default_level(
      std::string_view component, ForceFile force_file, CliLogLevel default_level) &&;
};

}  // namespace qv_logging
