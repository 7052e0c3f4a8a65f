/*
 * Waits for a command to end and returns both its streams as lossily decoded UTF-8 text, so a
 * nonzero exit is a result with its flag cleared, and not an error.
 */
#include "qv_mux/run_to_completion.hpp"

#include <utility>
#include <variant>

#include "qv_base/error_chain.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/timed_command.hpp"

namespace qv_mux::utils {

std::expected<CompletedRun, qv_base::ErrorChain> run_to_completion(
    qv_proc_contain::Command command) {
  auto output = command_output_to_completion(std::move(command));
  if (!output) {
    const auto& reason = output.error().reason;
    // A failed start is unwrapped to its source, so the chain begins with the underlying cause and
    // not with the timed-command wrapper.
    if (const auto* spawn = std::get_if<TimedCommandError::Spawn>(&reason))
      return std::unexpected(qv_base::as_error_chain(spawn->source));
    return std::unexpected(qv_base::as_error_chain(output.error()));
  }
  return CompletedRun{.succeeded = output->status == 0,
                      .out = qv_base::utf8_lossy(output->standard_output),
                      .err = qv_base::utf8_lossy(output->standard_error)};
}

}  // namespace qv_mux::utils
