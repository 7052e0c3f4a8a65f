/*
 * Runs a tool to its end and gives its trimmed output or a MuxError, logging under the caller's
 * target. A tool that could not be run yields Other, one that ran and failed yields CommandFailed
 * with its error output.
 */
#include "tool_run.hpp"

#include <utility>

#include "qv_base/text.hpp"
#include "qv_mux/run_to_completion.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::utils {

qv_mux_core::MuxResult<std::string> run_tool(std::string_view target, ToolRun run) {
  const std::string program(run.program);
  QV_DEBUG(target, "Running " + program + " command with args: " + run.shown_arguments);
  qv_proc_contain::Command command(program);
  command.args(std::move(run.arguments));
  const auto finished = run_to_completion(std::move(command));
  if (!finished) {
    std::string message = "Failed to execute " + program + ": " + finished.error().with_causes();
    // Logged before the return, because the error takes the string over by move.
    QV_ERROR(target, message);
    return std::unexpected(qv_mux_core::MuxError::other(std::move(message)));
  }
  if (!finished->succeeded) {
    std::string message = program + " command failed: " + finished->err;
    QV_ERROR(target, message);
    return std::unexpected(qv_mux_core::MuxError::command_failed(std::move(message)));
  }
  QV_DEBUG(target, program + " command completed successfully");
  return std::string(qv_base::trim_unicode(finished->out));
}

}  // namespace qv_mux::utils
