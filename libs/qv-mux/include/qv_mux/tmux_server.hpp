#pragma once
// The tmux server the tmux backend works on, and the helpers under its
// operations: which server to address, running one tmux command against it
// under the tmux time-out, waiting for a new session, asking whether a client
// is attached, removing the sockets of dead servers, the size of detached
// sessions, and argument lists fit for logs.
//
// Every command addresses its server with "-L" and a socket name, so the
// backend keeps to a server of its own beside any server the user runs:
//
//   const auto windows = run_tmux_command(resolve_tmux_socket(), {{"list-windows"}});
//
// Everything here blocks while tmux runs and keeps no state between calls.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::tmux {

// The socket name given to tmux after "-L", the first that applies (a
// variable counts when set and UTF-8, its value taken as is, even empty):
// TMUX_TEST_SOCKET; under NEXTEST, the guard "qv-test-guard" (with a
// warning), so a test run never reaches the user's sessions; QV_TMUX_SOCKET;
// else "quorvel".
[[nodiscard]] std::string resolve_tmux_socket();

// QV_TMUX_COMMAND_TIMEOUT_SECS in whole seconds, 15 when unset or malformed
// (see timeout_secs_from_env in qv_mux/environment.hpp).
[[nodiscard]] std::uint64_t tmux_command_timeout();

// Runs "tmux -L <socket> <args...>" once, under tmux_command_timeout(), and
// answers its standard output, lossily decoded and trimmed. The command line
// is tmux_command()'s (qv_mux/tmux_command_line.hpp), so a final ";" of an
// argument reaches tmux as part of it. Failures:
//   - an argument holds a NUL byte: ConfigurationError naming it, and
//     nothing runs;
//   - tmux exited with failure: CommandFailed "tmux {args} failed: {stderr}"
//     (standard error untrimmed);
//   - no tmux program: NotAvailable "tmux";
//   - time-out: CommandFailed "tmux {args} timed out after {N}s; stdout: {};
//     stderr: {}" (both trimmed);
//   - anything else: CommandFailed "Failed to execute tmux command: {}".
// The args in texts and logs pass through redact_tmux_args().
[[nodiscard]] qv_mux_core::MuxResult<std::string> run_tmux_command(
    std::string_view socket, std::span<const std::string> args);

// Polls "has-session -t <session>" until it succeeds: true at once then;
// false when 7 seconds of `clock` have passed between attempts or after 50
// attempts, sleeping 100 ms of `clock` between them. The first attempt runs
// at once; a slow attempt may run past the 7 seconds.
[[nodiscard]] bool wait_for_session_ready(std::string_view socket, std::string_view session,
                                          qv_base::Clock& clock = qv_base::system_clock());

// Whether at least one client is attached to `session`, read from
// "list-sessions -F #{session_name}:#{session_attached}" (each line split
// at its last ":"; the first line of that session decides). Any failure, or
// no such line, gives false.
[[nodiscard]] bool is_session_attached(std::string_view socket, std::string_view session);

// Whether a tmux error text says the server is gone: it contains, in any
// letter case, "server exited unexpectedly", "no server running", "failed to
// connect to server" or "connection refused".
[[nodiscard]] bool tmux_stderr_indicates_dead_server(std::string_view text);

// Removes the sockets of dead tmux servers from this user's socket directory
// "tmux-<uid>" under TMUX_TMPDIR (or /tmp). Only sockets owned by this user
// are tested, looked up without following links; each gets "list-sessions",
// and it is deleted only when that fails saying the server is dead. Never
// fails: every problem is logged and the entry kept.
void cleanup_stale_tmux_sockets();

struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size of new detached sessions: QV_MUX_TMUX_SIZE as "COLUMNSxROWS" (an
// "x" or "X", white space allowed around either number, each number 1 to
// 65535 with an optional "+"), else 400x300; a malformed value is logged as
// a warning.
[[nodiscard]] TerminalSize detached_session_size();

// `args` fit for logs and error texts: the argument after each "-e" loses
// its value, "NAME=v" becoming "NAME=<redacted>" and "=v" or "" becoming
// "<redacted>"; a replaced argument is not itself read as "-e".
[[nodiscard]] std::vector<std::string> redact_tmux_args(std::span<const std::string> args);

}  // namespace qv_mux::tmux
