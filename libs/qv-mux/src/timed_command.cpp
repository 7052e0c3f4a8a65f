/*
 * Runs a child command with its output captured and a limit on how long it may take, and turns the
 * outcome into either a CommandOutput or a TimedCommandError. Both convenience entry points only
 * choose a time-out and pass on to command_output_within(). That function starts the child in its
 * own process group, sets a reader on each output pipe, waits until the deadline, and then
 * collects the two streams through receive_pipe_output(). When the deadline passes, the group is
 * killed before the streams are collected, and what they held travels inside the error.
 */
#include "qv_mux/timed_command.hpp"

#include <array>
#include <utility>

#include "qv_base/deadline.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/overloaded.hpp"
#include "qv_mux/command_text.hpp"

namespace qv_mux::utils {
namespace {

using qv_base::IoError;
using qv_base::IoErrorKind;
using qv_proc_contain::Child;
using qv_proc_contain::PipeReceiveFailure;
using qv_proc_contain::PipeReceiver;
using qv_proc_contain::Stdio;
using SteadyClock = std::chrono::steady_clock;

// Taking the member's own variant type lets callers pass any single reason, such as Spawn or Wait,
// and have it converted.
std::unexpected<TimedCommandError> failure(std::string command,
                                           decltype(TimedCommandError::reason) reason) {
  return std::unexpected(TimedCommandError{std::move(command), std::move(reason)});
}

IoError os_error(std::error_code error) {
  return IoError::from_os(error);
}

// How long standard output may take to end once the wait is over: what is
// left of the time-out, but never less than the grace.
std::chrono::nanoseconds stdout_drain(SteadyClock::time_point deadline,
                                      std::chrono::nanoseconds grace) {
  // The clock is read once so that the test and the subtraction agree. With a 10 s time-out and an
  // exit after 3 s, 7 s remain; once the deadline has passed, the grace applies.
  const auto now = SteadyClock::now();
  return deadline <= now ? grace : deadline - now;
}

}  // namespace

// The generic lambda serves each reason other than TimedOut, so a new reason must have a source
// member or this stops compiling.
std::optional<IoErrorKind> TimedCommandError::io_kind() const noexcept {
  return std::visit(
      qv_base::Overloaded{
          [](const TimedOut&) -> std::optional<IoErrorKind> { return std::nullopt; },
          [](const auto& io) -> std::optional<IoErrorKind> { return io.source.kind(); },
      },
      reason);
}

// The output captured before a time-out is not part of the text; a caller that wants it must read
// it from the TimedOut reason.
std::string TimedCommandError::to_string() const {
  return std::visit(
      qv_base::Overloaded{
          [&](const Spawn& spawn) {
            return "failed to spawn " + command + ": " + spawn.source.to_string();
          },
          [&](const Stdin& stdin_error) {
            return "failed to write stdin for " + command + ": " + stdin_error.source.to_string();
          },
          [&](const Wait& wait) {
            return "failed to wait for " + command + ": " + wait.source.to_string();
          },
          [&](const TimedOut& timed_out) {
            return command + " timed out after " + qv_base::duration_debug_text(timed_out.timeout);
          },
      },
      reason);
}

std::string_view output_stream_label(OutputStream stream) noexcept {
  return stream == OutputStream::Stdout ? "stdout" : "stderr";
}

// Signals the whole group, so processes the child started and left in its group end as well.
void kill_child_group(Child& child) noexcept {
  child.kill_process_group();
}

// The drain is counted from this call, not from the start of the command. A read error, a late
// reader and a lost reader all come back as a Wait failure.
std::expected<std::string, TimedCommandError> receive_pipe_output(PipeReceiver receiver,
                                                                  std::string_view command,
                                                                  OutputStream stream,
                                                                  std::chrono::nanoseconds drain) {
  auto message = receiver.receive_until(qv_base::deadline_after(drain));
  // Bytes that arrive along with a read error are incomplete and are not returned as output.
  if (message && !message->read_error)
    return std::move(message->bytes);

  const std::string label(output_stream_label(stream));
  // A message that reaches this point carries a read error, which is what makes the dereference
  // valid.
  IoError source =
      message ? os_error(*message->read_error)
      : message.error() == PipeReceiveFailure::TimedOut
          ? IoError(IoErrorKind::Other, label + " reader did not finish before drain timeout")
          : IoError(IoErrorKind::Other, label + " reader disconnected");
  return failure(std::string(command), TimedCommandError::Wait{std::move(source)});
}

std::expected<CommandOutput, TimedCommandError> command_output_with_timeout(
    qv_proc_contain::Command command, std::uint64_t timeout_secs) {
  // A time-out beyond what nanoseconds hold (some 292 years) means no limit.
  constexpr auto kLongest =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
  // Compared in seconds, before the conversion could overflow: with 64-bit nanoseconds, 9223372036
  // s still converts, while 9223372037 s becomes the maximum.
  const auto timeout = timeout_secs > static_cast<std::uint64_t>(kLongest.count())
                           ? std::chrono::nanoseconds::max()
                           : std::chrono::nanoseconds(std::chrono::seconds(timeout_secs));
  return command_output_within(std::move(command), {.timeout = timeout});
}

std::expected<CommandOutput, TimedCommandError> command_output_to_completion(
    qv_proc_contain::Command command) {
  return command_output_within(std::move(command), {.timeout = std::chrono::nanoseconds::max()});
}

// Succeeds whenever the child ends by the deadline, whatever its exit status; callers must check
// the status themselves.
std::expected<CommandOutput, TimedCommandError> command_output_within(
    qv_proc_contain::Command command, RunnerTiming timing) {
  std::string command_text = sanitize_command_for_logging(command);
  // Set before the spawn, so the time spent starting the child counts against the time-out.
  const auto deadline = qv_base::deadline_after(timing.timeout);

  // A null stdin gives a child that reads input end-of-file instead of a wait. Group 0 makes the
  // child the leader of a new group, which kill_child_group() depends on to spare this process.
  command.set_stdin(Stdio::Null).set_stdout(Stdio::Piped).set_stderr(Stdio::Piped).process_group(0);
  auto spawned = command.spawn();
  if (!spawned)
    return failure(std::move(command_text), TimedCommandError::Spawn{os_error(spawned.error())});
  Child child = std::move(*spawned);

  std::array<std::optional<PipeReceiver>, 2> readers;
  // Index 0 is standard output and 1 is standard error; the collecting calls below rely on this
  // order.
  std::array<qv_base::UniqueFd*, 2> pipes{&child.stdout_pipe(), &child.stderr_pipe()};
  for (std::size_t stream = 0; stream < readers.size(); ++stream) {
    auto reader = qv_proc_contain::start_pipe_reader(std::move(*pipes[stream]));
    if (!reader) {
      // Without a reader the child could block on a full pipe: end it here.
      qv_proc_contain::bounded_output::kill_and_reap(child);
      return failure(std::move(command_text), TimedCommandError::Spawn{os_error(reader.error())});
    }
    readers[stream].emplace(std::move(*reader));
  }

  // The outer result tells whether waiting worked, the inner optional whether the child ended
  // before the deadline.
  auto waited = child.wait_until(deadline);
  if (!waited)
    return failure(std::move(command_text), TimedCommandError::Wait{os_error(waited.error())});
  const bool exited_in_time = waited->has_value();
  std::chrono::nanoseconds drain = timing.drain_grace;
  if (exited_in_time) {
    drain = stdout_drain(deadline, timing.drain_grace);
  } else {
    // The kill must come before the wait, which has no limit and could otherwise last as long as
    // the child. The wait also collects the exit status read at the end.
    kill_child_group(child);
    if (auto collected = child.wait(); !collected) {
      return failure(std::move(command_text), TimedCommandError::Wait{os_error(collected.error())});
    }
  }

  // Even after the child has exited, a process it started may hold the pipe open, so collecting
  // needs a bound of its own.
  auto standard_output =
      receive_pipe_output(std::move(*readers[0]), command_text, OutputStream::Stdout, drain);
  if (!standard_output) {
    kill_child_group(child);
    return std::unexpected(std::move(standard_output).error());
  }
  // Gets a fresh grace that starts after standard output is done, so the two drains add up.
  auto standard_error = receive_pipe_output(std::move(*readers[1]), command_text,
                                            OutputStream::Stderr, timing.drain_grace);
  if (!standard_error) {
    kill_child_group(child);
    return std::unexpected(std::move(standard_error).error());
  }

  // Each path to this point went through a successful wait, so a status is there to read.
  const int status = *child.status();
  if (exited_in_time)
    return CommandOutput{status, std::move(*standard_output), std::move(*standard_error)};
  return failure(std::move(command_text),
                 TimedCommandError::TimedOut{std::move(*standard_output),
                                             std::move(*standard_error), status, timing.timeout});
}

}  // namespace qv_mux::utils
