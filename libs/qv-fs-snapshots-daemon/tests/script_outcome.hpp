#pragma once
// How a call made by a script run as another user ended, as the script
// reports it back.

#include <cerrno>
#include <cstring>
#include <string>

namespace qv_fs_snapshots_daemon::peer_testing {

// "ok", or the failed call's error text; for scripts run as nobody.
inline std::string outcome(int result) {
  return result == 0 ? std::string("ok") : std::string(std::strerror(errno));
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
