#pragma once
// The availability and version check of every backend: runs the tool through
// the bounded probe for at most 15 seconds and answers its output, or nothing
// when the tool is not installed, cannot be run, fails to answer in time or
// cannot be waited for. It never fails; the cases are told apart only in the
// log ("probed tool is not installed" at debug level for a missing program,
// "probe of an installed tool failed; treating it as unavailable" at warning
// level for the rest).
//
//   const auto output = probe_output(std::move(Command("tmux").arg("-V")));
//   const bool usable = output && output->status == 0;

#include <optional>

#include "qv_mux/timed_command.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::utils {

// Whatever its exit status, the output of a tool that ran; the backend
// decides from `status` and the text whether the tool is usable.
[[nodiscard]] std::optional<CommandOutput> probe_output(qv_proc_contain::Command command);

// probe_output() of a tool that exited with status 0; nothing for any other
// status, as for a tool that did not run.
[[nodiscard]] std::optional<CommandOutput> successful_probe_output(
    qv_proc_contain::Command command);

}  // namespace qv_mux::utils
