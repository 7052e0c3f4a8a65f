#pragma once
// How the zellij backend reaches zellij: only through its command-line
// client, the program "zellij", one short-lived run per step. This header
// offers the steps every zellij operation is built from: where zellij keeps
// its sockets, how long one command may run, how a run and its failures
// become MuxError values, and how a session is listed, started in the
// background and awaited.
//
//   const auto output = QV_TRY(session_action_output("dev", {"focus-pane-id", "terminal_3"}));
//   QV_TRY(ensure_session("qv-session"));  // listed twice in a row, or started
//
// Nothing is cached: the environment, the socket directory and the time-out
// are read again for every command. Every function blocks until its
// commands have ended; those that wait take the clock that times them.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux/timed_command.hpp"
#include "qv_mux_core/multiplexer.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::zellij {

// QV_ZELLIJ_COMMAND_TIMEOUT_SECS in whole seconds; 30 when unset, not UTF-8,
// malformed or 0 (see timeout_secs_from_env in qv_mux/environment.hpp).
[[nodiscard]] std::uint64_t zellij_command_timeout();

// The socket directory handed to zellij as ZELLIJ_SOCKET_DIR:
//  - ZELLIJ_TEST_SOCKET_DIR when set, unchanged (nothing is created);
//  - else, when NEXTEST is set, "/tmp/zt-nx-<pid>", so that a test run never
//    touches the user's own sessions. It is created with mode 0700, or made
//    0700 when this user already owns it; one that is a symbolic link, not
//    a directory, or another user's is refused with ConfigurationError
//    naming the path, as is one that cannot be created;
//  - else nothing: zellij uses its own default.
[[nodiscard]] qv_mux_core::MuxResult<std::optional<std::filesystem::path>>
resolve_zellij_socket_dir();

// "zellij <args...>" with ZELLIJ_SOCKET_DIR set to the resolved socket
// directory, then each pair of `env` in order; the rest of this process's
// environment is inherited. Fails only as resolve_zellij_socket_dir() does.
[[nodiscard]] qv_mux_core::MuxResult<qv_proc_contain::Command> zellij_command(
    std::span<const std::string> args, std::span<const qv_mux_core::EnvVar> env = {});

// Runs `command` through the timed runner for at most `timeout_secs`. The
// output comes back whatever the exit status. Failures:
//   - zellij is not on the PATH: NotAvailable "zellij";
//   - the time-out passed: CommandFailed "zellij {description} timed out
//     after {secs}s; stdout: {}; stderr: {}", both streams decoded and
//     trimmed;
//   - any other failure of the runner: Other "failed to run zellij
//     {description}: {runner error}".
[[nodiscard]] qv_mux_core::MuxResult<utils::CommandOutput> zellij_output_with_timeout(
    qv_proc_contain::Command command, std::string_view description, std::uint64_t timeout_secs);

// A session action that ran, with the description that names it in
// messages ("action <first word>").
struct ActionOutput {
  std::string description;
  utils::CommandOutput output;
};

// "zellij --session <session> action <words...>" under the command
// time-out, whatever its exit status.
[[nodiscard]] qv_mux_core::MuxResult<ActionOutput> session_action_output(
    std::string_view session, std::span<const std::string_view> words);
[[nodiscard]] qv_mux_core::MuxResult<ActionOutput> session_action_output(
    std::string_view session, std::initializer_list<std::string_view> words);

// session_action_output() whose failing exit counts as zellij being unable
// to act (NotAvailable "zellij"); on success its standard output, decoded
// (invalid bytes replaced) and untrimmed.
[[nodiscard]] qv_mux_core::MuxResult<std::string> session_action(
    std::string_view session, std::span<const std::string_view> words);
[[nodiscard]] qv_mux_core::MuxResult<std::string> session_action(
    std::string_view session, std::initializer_list<std::string_view> words);

// The session names of "zellij list-sessions --short" in zellij's order,
// trimmed, without empty lines, and with a filter only those containing it.
// An exit with failure whose output says that there are no sessions gives
// an empty list; any other is CommandFailed "zellij list-sessions failed
// (stdout: {}, stderr: {})".
[[nodiscard]] qv_mux_core::MuxResult<std::vector<std::string>> list_windows_with_timeout(
    std::optional<std::string_view> filter, std::uint64_t timeout_secs);

// Whether a session of exactly this name is listed (within 2 s); false,
// with a warning, when the listing fails.
[[nodiscard]] bool session_exists(std::string_view session);

// Waits, for at most 30 s, until two consecutive listings 150 ms apart show
// the session; CommandFailed "zellij session '{}' was not ready before action
// timeout: {last reason}" otherwise.
[[nodiscard]] qv_mux_core::MuxResult<void> wait_for_session_ready(
    std::string_view session, qv_base::Clock& clock = qv_base::system_clock());

// Makes sure the session can take actions: a listed one is awaited; the one
// this process runs in (ZELLIJ_SESSION_NAME) is trusted; any other is
// started in the background ("attach --create-background") and awaited.
// A failing start is CommandFailed "zellij attach --create-background '{}'
// failed: {stderr}".
[[nodiscard]] qv_mux_core::MuxResult<void> ensure_session(
    std::string_view session, qv_base::Clock& clock = qv_base::system_clock());

}  // namespace qv_mux::zellij
