/*
 * Runs a command under a time limit and turns each way it can fail into a ProbeFailure.
 * output_within gives each output pipe to its own reader thread, collects both messages, then
 * waits for the exit status; status_within skips the pipes and only waits. Both compute one
 * deadline before spawning, and once the child runs, every failure return passes through
 * kill_and_reap first. probe_output wraps output_within and adds the command line to the error.
 */
#include "qv_proc_contain/bounded_output.hpp"

#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "qv_base/deadline.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_proc_contain/pipe_reader.hpp"

namespace qv_proc_contain::bounded_output {
namespace {

// The child's wait status once it exits by `deadline`; when it does not, or
// the wait fails, the child is killed with its process group and reaped.
std::expected<int, ProbeFailure> status_by(Child& child,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::nanoseconds limit) {
  // Two layers: the outer one is empty when the wait itself failed, the inner one when the child
  // was still running at the deadline.
  const auto status = child.wait_until(deadline);
  if (!status) {
    kill_and_reap(child);
    return std::unexpected(ProbeFailure::wait(status.error()));
  }
  if (!*status) {
    kill_and_reap(child);
    return std::unexpected(ProbeFailure::timed_out(limit));
  }
  return **status;
}

}  // namespace

std::string ProbeError::to_string() const {
  switch (kind.kind) {
    case ProbeFailure::Kind::Spawn:
      return "`" + command_line + "` could not be started: " + kind.os_error.message();
    case ProbeFailure::Kind::TimedOut:
      return "`" + command_line + "` did not answer within " + qv_base::seconds_text(kind.limit) +
             "s and was killed";
    case ProbeFailure::Kind::Wait:
      return "waiting for `" + command_line + "` failed: " + kind.os_error.message();
  }
  return {};
}

std::string render_command_line(const Command& command) {
  std::string line = qv_base::utf8_lossy(command.program());
  for (const std::string& argument : command.arguments()) {
    line += ' ';
    line += qv_base::utf8_lossy(argument);
  }
  return line;
}

std::expected<ProcessOutput, ProbeError> probe_output(Command command,
                                                      std::chrono::nanoseconds limit) {
  // Rendered first, because the command is moved away by the next call and the text is needed if
  // that fails.
  std::string command_line = render_command_line(command);
  auto output = output_within(std::move(command), limit);
  if (!output)
    return std::unexpected(ProbeError{std::move(command_line), output.error()});
  return std::move(*output);
}

std::expected<ProcessOutput, ProbeFailure> output_within(Command command,
                                                         std::chrono::nanoseconds limit) {
  // Group 0 makes the child the leader of a group whose id is its pid, which is what
  // kill_process_group relies on to reach the tool's descendants too.
  command.set_stdin(Stdio::Null).set_stdout(Stdio::Piped).set_stderr(Stdio::Piped).process_group(0);
  // One point in time covers the start, both streams and the exit: with a limit of 15s, if
  // standard output ends after 2s, standard error and the exit share the remaining 13s.
  const auto deadline = qv_base::deadline_after(limit);

  auto spawned = command.spawn();
  if (!spawned)
    return std::unexpected(ProbeFailure::spawn(spawned.error()));
  Child child = std::move(*spawned);

  ProcessOutput output;
  struct Stream {
    qv_base::UniqueFd& pipe;
    std::string& bytes;
    std::uint64_t& dropped;
  };
  const std::array<Stream, 2> streams{{
      {child.stdout_pipe(), output.standard_output, output.standard_output_dropped},
      {child.stderr_pipe(), output.standard_error, output.standard_error_dropped},
  }};
  std::array<std::optional<PipeReceiver>, 2> readers;
  // Both readers must run before either message is awaited; otherwise a tool filling one pipe
  // would block while the other is being waited on.
  for (std::size_t stream = 0; stream < streams.size(); ++stream) {
    auto reader = start_pipe_reader(std::move(streams[stream].pipe), "bounded-output-reader",
                                    kKeptBytesPerStream);
    if (!reader) {
      kill_and_reap(child);
      return std::unexpected(ProbeFailure::spawn(reader.error()));
    }
    readers[stream].emplace(std::move(*reader));
  }

  // A stream whose read failed counts as empty.
  for (std::size_t stream = 0; stream < streams.size(); ++stream) {
    // A Disconnected reader falls through both branches, leaving its stream empty with a dropped
    // count of 0.
    auto message = readers[stream]->receive_until(deadline);
    if (message) {
      streams[stream].bytes = std::move(message->bytes);
      streams[stream].dropped = message->dropped_bytes;
    } else if (message.error() == PipeReceiveFailure::TimedOut) {
      // This can happen after the tool itself has exited, when a descendant still holds the pipe
      // open. Output already collected from the other stream is discarded.
      kill_and_reap(child);
      return std::unexpected(ProbeFailure::timed_out(limit));
    }
  }

  // Both streams have ended, but a tool may close them and keep running.
  output.status = QV_TRY(status_by(child, deadline, limit));
  return output;
}

std::expected<int, ProbeFailure> status_within(Command command, std::chrono::nanoseconds limit) {
  command.set_stdin(Stdio::Null).process_group(0);
  const auto deadline = qv_base::deadline_after(limit);

  auto spawned = command.spawn();
  if (!spawned)
    return std::unexpected(ProbeFailure::spawn(spawned.error()));
  Child child = std::move(*spawned);
  return status_by(child, deadline, limit);
}

void kill_and_reap(Child& child) {
  // The kill comes before the wait, which would otherwise block until the tool ended by itself.
  child.kill_process_group();
  child.stdin_pipe().reset();
  if (child.status())
    return;
  (void)child.wait();  // a failure leaves the status unknown; nothing else to do
}

}  // namespace qv_proc_contain::bounded_output
