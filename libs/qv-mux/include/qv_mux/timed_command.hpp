#pragma once
// The timed command runner: runs one tool command against a deadline and
// hands back its exit status and output. The tmux, GNU Screen, zellij, kitty
// and iTerm2 backends run every tool command through it.
//
//   auto output = command_output_with_timeout(std::move(Command("tmux").arg("-V")), 5);
//   if (!output && output.error().io_kind() == qv_base::IoErrorKind::NotFound)
//     return std::unexpected(MuxError::not_available("tmux"));
//
// Contract:
// - The child runs in a process group of its own, with standard input on the
//   null device and both outputs piped; whatever the caller set for the
//   standard streams and the process group is replaced.
// - A child that exits in time gives CommandOutput whatever its status: a
//   non-zero exit is not an error, callers inspect `status` themselves.
// - A child still running at the deadline gives TimedOut: its process group
//   (which reaches every process that stayed in it) and the child are
//   killed, the child is collected, and whatever it wrote comes with the
//   error.
// - Each stream is read to its end on a reader thread of its own; after the
//   child has ended, a stream may take what is left of the time-out (at least
//   the drain grace, 1 s) to end. A stream that a stray process keeps open
//   past that fails the call with Wait ("stdout reader did not finish before
//   drain timeout") and the process group is killed.
// - A collected child is never signalled. Output is kept whole in memory.
// - A call returns about time-out + 2 s after it starts at the latest, except
//   that collecting a killed child has no limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/io_error.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_proc_contain/child.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_proc_contain/pipe_reader.hpp"

namespace qv_mux::utils {

// A command that finished in time: the raw wait status (see
// qv_base/exit_status_text.hpp) and every byte of both streams. The same
// record as the bounded probe's.
using CommandOutput = qv_proc_contain::bounded_output::ProcessOutput;

struct TimedCommandError {
  // The program could not be started; NotFound when it is not on the PATH.
  struct Spawn {
    qv_base::IoError source;
  };
  // Writing the child's standard input failed. The runner never writes it,
  // so it never reports this; callers that feed a tool may.
  struct Stdin {
    qv_base::IoError source;
  };
  // Waiting for the child, or for one of its output streams, failed.
  struct Wait {
    qv_base::IoError source;
  };
  // The deadline passed first.
  struct TimedOut {
    std::string standard_output;  // what the child wrote before it was killed
    std::string standard_error;
    int status = 0;                    // collected after the kill
    std::chrono::nanoseconds timeout;  // the time-out the call was given
  };

  // sanitize_command_for_logging() of the command run.
  std::string command;
  std::variant<Spawn, Stdin, Wait, TimedOut> reason;

  // The kind of the carried I/O error; nothing for TimedOut.
  [[nodiscard]] std::optional<qv_base::IoErrorKind> io_kind() const noexcept;
  // "failed to spawn {command}: {error}", "failed to write stdin for {}: {}",
  // "failed to wait for {}: {}", "{command} timed out after 15s".
  [[nodiscard]] std::string to_string() const;
};

// Runs `command` for at most `timeout_secs` seconds (see the contract above).
[[nodiscard]] std::expected<CommandOutput, TimedCommandError> command_output_with_timeout(
    qv_proc_contain::Command command, std::uint64_t timeout_secs);

// The runner's two limits, apart so that tests can make them short.
struct RunnerTiming {
  std::chrono::nanoseconds timeout;                                // how long the child may run
  std::chrono::nanoseconds drain_grace = std::chrono::seconds(1);  // see the contract
};

// command_output_with_timeout() with limits of any length.
[[nodiscard]] std::expected<CommandOutput, TimedCommandError> command_output_within(
    qv_proc_contain::Command command, RunnerTiming timing);

// The runner without a deadline, for tools the caller waits for however long
// they take; the error is never TimedOut.
[[nodiscard]] std::expected<CommandOutput, TimedCommandError> command_output_to_completion(
    qv_proc_contain::Command command);

enum class OutputStream : std::uint8_t { Stdout, Stderr };

// "stdout" or "stderr".
[[nodiscard]] std::string_view output_stream_label(OutputStream stream) noexcept;

// Takes the message of one output reader, waiting at most `drain` (without
// limit when now + drain cannot be represented). Every failure is Wait
// naming `command`: the read error, "{label} reader did not finish before
// drain timeout", or "{label} reader disconnected".
[[nodiscard]] std::expected<std::string, TimedCommandError> receive_pipe_output(
    qv_proc_contain::PipeReceiver receiver, std::string_view command, OutputStream stream,
    std::chrono::nanoseconds drain);

// Sends SIGKILL to the child's process group, and to the child unless it has
// been collected; errors are ignored and nothing is waited for.
void kill_child_group(qv_proc_contain::Child& child) noexcept;

}  // namespace qv_mux::utils
