/*
 * Turns the alternative held by a WorkflowError into display text, debug text or the text of its
 * underlying cause. The first two visit the variant with one lambda per alternative, so a new
 * alternative does not compile until both handle it. The source lookup tests alternatives by hand
 * and gives nothing for those it does not name.
 */
#include "qv_workflows/workflow_error.hpp"

#include "qv_base/overloaded.hpp"
#include "qv_base/quoted.hpp"

namespace qv_workflows {

// The message is copied out of the code here, so the text functions read only the stored string.
WorkflowError WorkflowError::io(std::error_code code) {
  return Io{code, code.message()};
}

std::string WorkflowError::to_string() const {
  return std::visit(
      qv_base::Overloaded{
          [](const Io& e) { return "IO error: " + e.message; },
          [](const Repo& e) { return "Repository error: " + e.error.to_string(); },
          [](const ExecutionFailed& e) { return "Script execution failed: " + e.message; },
          [](const CommandNotWhitelisted& e) {
            return "Command '" + e.command + "' is not in the workflow whitelist";
          },
          [](const CommandNotFoundInPath& e) {
            return "Command '" + e.command + "' not found in PATH";
          },
          [](const NotExecutable& e) { return "Script not executable: " + e.message; },
      },
      value_);
}

std::string WorkflowError::debug_string() const {
  using qv_base::quoted;
  return std::visit(
      qv_base::Overloaded{
          [](const Io& e) {
            // Prints the raw error number: permission denied on Linux gives code 13.
            return "Io(Os { code: " + std::to_string(e.code.value()) +
                   ", message: " + quoted(e.message) + " })";
          },
          [](const Repo& e) { return "Repo(" + e.error.debug_string() + ")"; },
          [](const ExecutionFailed& e) { return "ExecutionFailed(" + quoted(e.message) + ")"; },
          [](const CommandNotWhitelisted& e) {
            return "CommandNotWhitelisted(" + quoted(e.command) + ")";
          },
          [](const CommandNotFoundInPath& e) {
            return "CommandNotFoundInPath(" + quoted(e.command) + ")";
          },
          [](const NotExecutable& e) { return "NotExecutable(" + quoted(e.message) + ")"; },
      },
      value_);
}

std::optional<std::string> WorkflowError::source() const {
  // This is the bare message, without the "IO error: " prefix that to_string adds.
  if (const auto* e = std::get_if<Io>(&value_))
    return e->message;
  if (const auto* e = std::get_if<Repo>(&value_))
    return e->error.to_string();
  return std::nullopt;
}

}  // namespace qv_workflows
