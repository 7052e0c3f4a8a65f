#pragma once
// The Windows per-user Run value: the command line the engine writes and
// reads back, and the reader of `reg query` output.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_core/autostart/failure.hpp"
#include "qv_core/autostart/records.hpp"

namespace qv_core::resident::autostart {

inline constexpr std::string_view kWindowsRunKey =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";

// Every word in double quotes, joined by spaces, quoted by the Windows
// command-line rules: an embedded double quote as \", and the backslashes
// directly before a double quote (embedded or closing) doubled.
[[nodiscard]] std::expected<std::string, Failure> render_windows_run_value(
    const AutostartSpec& spec);
// The words of such a command line, by the same rules; none when empty.
[[nodiscard]] std::optional<std::vector<std::string>> parse_windows_run_argv(std::string_view text);
// The data of value `name` in `reg query` output (REG_SZ, else REG_EXPAND_SZ).
[[nodiscard]] std::optional<std::string> parse_reg_query_value(std::string_view output,
                                                               std::string_view name);

}  // namespace qv_core::resident::autostart
