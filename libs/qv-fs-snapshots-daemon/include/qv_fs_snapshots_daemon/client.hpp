#pragma once
// What a client of the snapshots daemon needs to find it.

#include <string>

namespace qv_fs_snapshots_daemon::client {

// The daemon's socket path as text ($QV_FS_SNAPSHOTS_DAEMON_SOCKET, else
// "/var/run/quorvel/qv-fs-snapshots-daemon"), invalid UTF-8 replaced by
// U+FFFD. Also the default of the daemon's --socket-path option.
[[nodiscard]] std::string get_default_socket_path();

}  // namespace qv_fs_snapshots_daemon::client
