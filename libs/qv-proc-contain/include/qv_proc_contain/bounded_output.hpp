#pragma once
// Runs an external tool to completion within a deadline.
//
// The tool runs in a process group of its own with standard input on the null
// device; one "bounded-output-reader" thread per output stream collects its
// standard output and standard error while the caller's thread waits. When the
// deadline passes first, the whole process group is killed and the tool is
// reaped, so no child or zombie is left behind. Memory is bounded too: of a
// stream longer than kKeptBytesPerStream only its head and its tail are kept,
// and the result counts what was left out, so a tool that floods its output
// cannot exhaust memory within the time it is given.
//
//   auto output = bounded_output::probe_output(Command("tmux").arg("-V"), 15s);
//   if (!output) log(output.error().to_string());

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "qv_proc_contain/child.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_proc_contain::bounded_output {

// The most a run keeps of each output stream: its first and last half MiB.
inline constexpr std::size_t kKeptBytesPerStream = std::size_t{1} << 20;

// What a finished run produced.
struct ProcessOutput {
  int status = 0;  // the raw wait status (see qv_base/exit_status_text.hpp)
  // Every byte the tool wrote, in order; of a longer stream, its first and its
  // last kKeptBytesPerStream / 2 bytes, back to back.
  std::string standard_output;
  std::string standard_error;
  // Bytes left out between the head and the tail; 0 when nothing was.
  std::uint64_t standard_output_dropped = 0;
  std::uint64_t standard_error_dropped = 0;

  [[nodiscard]] bool truncated() const noexcept {
    return standard_output_dropped != 0 || standard_error_dropped != 0;
  }
};

// Why a bounded run produced no output.
struct ProbeFailure {
  enum class Kind {
    Spawn,     // the tool, or one of its output readers, could not be started
    TimedOut,  // the deadline passed first; the process group was killed
    Wait,      // polling the tool's status failed
  };

  Kind kind = Kind::Spawn;
  std::error_code os_error;          // Spawn and Wait
  std::chrono::nanoseconds limit{};  // TimedOut: the limit that was given

  static ProbeFailure spawn(std::error_code error) { return {Kind::Spawn, error, {}}; }
  static ProbeFailure timed_out(std::chrono::nanoseconds limit) {
    return {Kind::TimedOut, {}, limit};
  }
  static ProbeFailure wait(std::error_code error) { return {Kind::Wait, error, {}}; }

  friend bool operator==(const ProbeFailure&, const ProbeFailure&) = default;
};

// A failed run with the command line it was for.
struct ProbeError {
  std::string command_line;  // as render_command_line() gives it
  ProbeFailure kind;

  // "`tmux -V` could not be started: No such file or directory",
  // "`tmux -V` did not answer within 15s and was killed" (0.5s for half a
  // second), "waiting for `tmux -V` failed: ...".
  [[nodiscard]] std::string to_string() const;
};

// Runs `command` bounded by `limit` and names the command in a failure.
[[nodiscard]] std::expected<ProcessOutput, ProbeError> probe_output(Command command,
                                                                    std::chrono::nanoseconds limit);

// Runs `command` bounded by `limit`. The command's standard streams and
// process group are replaced as described above. A limit of zero still starts
// the tool once and keeps its output if it has already finished.
[[nodiscard]] std::expected<ProcessOutput, ProbeFailure> output_within(
    Command command, std::chrono::nanoseconds limit);

// Runs `command` bounded by `limit` like output_within, but leaves its
// standard output and standard error as the command sets them (inherited
// unless set otherwise), and returns only the raw wait status.
[[nodiscard]] std::expected<int, ProbeFailure> status_within(Command command,
                                                             std::chrono::nanoseconds limit);

// The program, then each argument, joined by single spaces, without quoting;
// bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string render_command_line(const Command& command);

// Kills the child's process group (its pid as group id) and the child, closes
// its standard input and waits for it unless its status is already known. A
// failed wait leaves the status unknown.
void kill_and_reap(Child& child);

}  // namespace qv_proc_contain::bounded_output
