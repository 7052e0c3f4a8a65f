/*
 * Decides whether the daemon runs unrestricted, where dev mode counts only away from the
 * system-wide socket, and strips trailing slashes from lists of paths.
 */
#include "qv_fs_snapshots_daemon/program/start_up.hpp"

#include "qv_domain_types/workspace.hpp"

namespace qv_fs_snapshots_daemon {

bool effective_unrestricted(const UnrestrictedInputs& inputs) {
  if (inputs.flag)
    return true;
  return inputs.dev_mode &&
         !qv_domain_types::workspace::is_system_wide_snapshots_socket(inputs.socket_path);
}

std::vector<std::string> without_trailing_slashes(std::vector<std::string> paths) {
  for (std::string& path : paths) {
    const auto last_kept = path.find_last_not_of('/');
    // A path of slashes alone has no kept character and becomes empty.
    path.erase(last_kept == std::string::npos ? 0 : last_kept + 1);
  }
  return paths;
}

}  // namespace qv_fs_snapshots_daemon
