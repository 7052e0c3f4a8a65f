/*
 * Starts a command, waits for it and hands back its status; errors are only for a start or a wait
 * that failed.
 */
#include "qv_mux/foreground_command.hpp"

#include "qv_base/io_error.hpp"

namespace qv_mux::utils {

qv_mux_core::MuxResult<int> run_in_foreground(const qv_proc_contain::Command& command) {
  auto child = command.spawn();
  if (!child)
    return std::unexpected(qv_mux_core::MuxError::io(qv_base::IoError::from_os(child.error())));
  const auto status = child->wait();
  if (!status)
    return std::unexpected(qv_mux_core::MuxError::io(qv_base::IoError::from_os(status.error())));
  // A failing command is no error here: the caller reads the status.
  return *status;
}

}  // namespace qv_mux::utils
