#pragma once
// The systemd user unit the engine writes and reads back, and the readers of
// `systemctl --user show` and `loginctl show-user` output.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_core/autostart/failure.hpp"
#include "qv_core/autostart/records.hpp"

namespace qv_core::resident::autostart {

// " -> \", $ -> $$, % -> %%, \ -> \\ (what a quoted unit-file value needs).
[[nodiscard]] std::string systemd_escape_env(std::string_view text);
// The reverse; unpaired $, % and backslashes stay as they are.
[[nodiscard]] std::string systemd_unescape_env(std::string_view text);

// The unit text of `spec`. Fails on an ExecStart word that is empty or holds
// a NUL or line feed, and on an environment entry that holds a NUL or line
// feed or a key with "=" (it would split its Environment= line).
[[nodiscard]] std::expected<std::string, Failure> render_linux_systemd_unit(
    const AutostartSpec& spec);

// The words of the first ExecStart= line; none without one.
[[nodiscard]] std::optional<std::vector<std::string>> parse_linux_unit_argv(std::string_view unit);
// The Environment= entries in line order.
[[nodiscard]] std::vector<EnvironmentEntry> parse_linux_unit_environment(std::string_view unit);
// The numeric codes of every SuccessExitStatus= line (signal names skipped).
[[nodiscard]] std::vector<std::int32_t> parse_linux_unit_success_exit_statuses(
    std::string_view unit);

// The last run from `systemctl --user show ...
// --property=LoadState,ActiveState,Result,ExecMainStatus`.
[[nodiscard]] std::optional<ServiceRun> parse_systemctl_show_run(std::string_view output);
// "Linger=yes" / "Linger=no" from `loginctl show-user`; Unknown otherwise.
[[nodiscard]] LingerState parse_loginctl_linger(std::string_view output);

}  // namespace qv_core::resident::autostart
