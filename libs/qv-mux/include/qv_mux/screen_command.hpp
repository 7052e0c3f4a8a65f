#pragma once
// How the GNU Screen backend runs the program `screen`: which socket
// directory it names, how long a command may take, how a value survives
// screen's own command parser, and how a run that fails becomes a MuxError.
//
//   auto output = screen_checked_output(screen_command({"-S", sty, "-X", "split"}),
//                                       "split region");
//   // screen missing:      NotAvailable "screen"
//   // exit status 1:       CommandFailed "screen split region failed with status
//   //                      exit status: 1; stdout: ; stderr: No screen session found."
//
// Every setting is read from the environment again for each command.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_mux/timed_command.hpp"
#include "qv_mux_core/multiplexer.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::screen {

// QV_SCREEN_COMMAND_TIMEOUT_SECS in whole seconds; 10 when unset, not UTF-8,
// malformed or 0 (see timeout_secs_from_env in qv_mux/environment.hpp).
[[nodiscard]] std::uint64_t screen_command_timeout();

// The socket directory handed to screen as SCREENDIR: SCREEN_TEST_DIR when
// set, else SCREENDIR when set, else nothing. An empty value counts as set.
[[nodiscard]] std::optional<std::string> resolve_screen_dir();

// `text` as one argument after "-X" must be written so that screen neither
// expands "$NAME" and "^X" nor eats backslashes: a backslash goes before
// every backslash, dollar sign and caret; nothing else changes.
//
//   escape_screen_command_arg(R"(a$b^c\d)") == R"(a\$b\^c\\d)"
[[nodiscard]] std::string escape_screen_command_arg(std::string_view text);

// "screen <args...>", with SCREENDIR set to resolve_screen_dir() on the
// child when there is one; the rest of the environment is inherited.
[[nodiscard]] qv_proc_contain::Command screen_command(std::span<const std::string> args);

// Runs `command` through the timed runner under screen_command_timeout().
// The output comes back whatever the exit status. `label` names the step in
// error texts. Failures:
//   - an argument holds a NUL byte: ConfigurationError "screen {label}
//     cannot take {argument}: ..." (check_arguments_whole() in
//     qv_mux/command_text.hpp), and nothing runs;
//   - screen is not on the PATH: NotAvailable "screen";
//   - the time-out passed: CommandFailed "screen {label} timed out after
//     {secs}s; stdout: {}; stderr: {}", both streams decoded and trimmed;
//   - screen could not be started or waited for: Other "failed to run
//     screen {label}: {runner error}".
[[nodiscard]] qv_mux_core::MuxResult<utils::CommandOutput> screen_output(
    qv_proc_contain::Command command, std::string_view label);

// screen_output(), where an exit status other than success is CommandFailed
// "screen {label} failed with status {status}; stdout: {}; stderr: {}", the
// status as exit_status_text() writes it and both streams decoded and
// trimmed.
[[nodiscard]] qv_mux_core::MuxResult<utils::CommandOutput> screen_checked_output(
    qv_proc_contain::Command command, std::string_view label);

}  // namespace qv_mux::screen
