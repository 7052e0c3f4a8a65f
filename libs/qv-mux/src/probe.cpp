/*
 * Runs a probe command under a fixed time limit and reduces each failure to an empty result, with
 * a stricter variant that also turns a nonzero exit status into one, so a caller asking for
 * availability or a version needs no error handling.
 */
#include "qv_mux/probe.hpp"

#include <chrono>
#include <utility>

#include "qv_base/io_error.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::utils {
namespace {

constexpr std::string_view kTarget = "qv_mux::utils";
constexpr auto kProbeLimit = std::chrono::seconds(15);

using qv_proc_contain::bounded_output::ProbeFailure;

bool is_not_installed(const ProbeFailure& failure) {
  return failure.kind == ProbeFailure::Kind::Spawn &&
         qv_base::io_error_kind_of(failure.os_error) == qv_base::IoErrorKind::NotFound;
}

}  // namespace

std::optional<CommandOutput> probe_output(qv_proc_contain::Command command) {
  auto output = qv_proc_contain::bounded_output::probe_output(std::move(command), kProbeLimit);
  if (output)
    return std::move(*output);
  const auto& error = output.error();
  // A missing program is the ordinary case on a machine without that tool, so it is logged at
  // debug level only; each other failure concerns a tool that should have answered and gets a
  // warning.
  if (is_not_installed(error.kind)) {
    QV_DEBUG(kTarget, "probed tool is not installed", {"command", error.command_line});
  } else {
    QV_WARN(kTarget, "probe of an installed tool failed; treating it as unavailable",
            {"error", error.to_string()});
  }
  return std::nullopt;
}

std::optional<CommandOutput> successful_probe_output(qv_proc_contain::Command command) {
  auto output = probe_output(std::move(command));
  if (!output || output->status != 0)
    return std::nullopt;
  return output;
}

}  // namespace qv_mux::utils
