/*
 * Runs a command to its end and hands back its exit status and both output streams. The shared run
 * step calls capture and turns everything but exit status 0 into a failure carrying the trimmed
 * stderr. The system runner's capture spawns the child, drains both pipes and only then waits for
 * it.
 */
#include <sys/wait.h>

#include <array>

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/autostart/command.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_proc_contain/output_pump.hpp"

namespace qv_core::resident::autostart {
namespace {

using qv_base::UniqueFd;

// Reads both pipes to their end together, so that a child filling one pipe
// while the other is drained cannot deadlock. A failed wait gives up on
// what is still unread.
void drain(UniqueFd& out, UniqueFd& err, std::string& out_bytes, std::string& err_bytes) {
  // The entries point at the caller's descriptors and strings, so the bytes land there, and the
  // loop ends once neither descriptor is valid.
  std::array pipes{qv_proc_contain::OutputPipe{&out, &out_bytes},
                   qv_proc_contain::OutputPipe{&err, &err_bytes}};
  while (out.valid() || err.valid()) {
    if (!qv_proc_contain::pump_ready_pipes(pipes, qv_proc_contain::kWaitForever))
      return;
  }
}

}  // namespace

// Joins with single spaces and no quoting, so the result suits messages, not a shell: an argument
// containing a space looks like two.
std::string CommandSpec::rendered() const {
  std::string line = program;
  for (const std::string& arg : args)
    line += " " + arg;
  return line;
}

std::expected<void, Failure> CommandRunner::run(const CommandSpec& command) const {
  const CommandOutput output = QV_TRY(capture(command));
  // An absent status is not equal to 0, so a child without a normal exit also fails here, shown as
  // None.
  if (output.status == 0)
    return {};
  const std::string status =
      output.status ? "Some(" + std::to_string(*output.status) + ")" : std::string("None");
  return std::unexpected(Failure(command.rendered() + " exited with status " + status + ": " +
                                 std::string(qv_base::trim_ascii(output.stderr_text))));
}

std::expected<CommandOutput, Failure> SystemCommandRunner::capture(
    const CommandSpec& command) const {
  const auto spawn_failure = [&](std::error_code cause) {
    return std::unexpected(Failure::from_os("failed to execute " + command.rendered(), cause));
  };
  qv_proc_contain::Command child_command(command.program);
  // With a null stdin, a child that tries to read gets end of file at once instead of waiting for
  // input.
  child_command.args(command.args)
      .set_stdin(qv_proc_contain::Stdio::Null)
      .set_stdout(qv_proc_contain::Stdio::Piped)
      .set_stderr(qv_proc_contain::Stdio::Piped);
  auto child = child_command.spawn();
  if (!child)
    return spawn_failure(child.error());

  std::string out_bytes;
  std::string err_bytes;
  // Must come before the wait: a child blocked on a full pipe would never exit.
  drain(child->stdout_pipe(), child->stderr_pipe(), out_bytes, err_bytes);
  const auto wait_status = child->wait();
  if (!wait_status)
    return spawn_failure(wait_status.error());

  CommandOutput output{qv_base::utf8_lossy(out_bytes), qv_base::utf8_lossy(err_bytes),
                       std::nullopt};
  // A child ended by a signal has no exit code, so its status stays empty.
  if (WIFEXITED(*wait_status))
    output.status = WEXITSTATUS(*wait_status);
  return output;
}

std::shared_ptr<const CommandRunner> system_command_runner() {
  static const auto runner = std::make_shared<const SystemCommandRunner>();
  return runner;
}

}  // namespace qv_core::resident::autostart
