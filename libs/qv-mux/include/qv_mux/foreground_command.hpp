#pragma once
// Running a tool on this process's own terminal, as the backends do to
// attach the user to a session: no time-out, standard streams inherited.
//
//   const int status = QV_TRY(run_in_foreground(Command("screen").arg("-d").arg("-r").arg(name)));

#include "qv_mux_core/multiplexer.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_mux::utils {

// Runs `command` until it ends, which may be never: the raw wait status
// (see qv_base/exit_status_text.hpp), or Io with the operating-system error
// when it cannot be started or waited for.
[[nodiscard]] qv_mux_core::MuxResult<int> run_in_foreground(
    const qv_proc_contain::Command& command);

}  // namespace qv_mux::utils
