#pragma once
// What a client of the snapshots daemon needs to find it and to tell it is
// alive.

#include <chrono>
#include <filesystem>
#include <string>

namespace qv_fs_snapshots_daemon::client {

// The daemon's socket path as text ($QV_FS_SNAPSHOTS_DAEMON_SOCKET, else
// "/var/run/quorvel/qv-fs-snapshots-daemon"), invalid UTF-8 replaced by
// U+FFFD. Also the default of the daemon's --socket-path option.
[[nodiscard]] std::string get_default_socket_path();

// Whether a daemon listens at `socket_path` and answers a Ping with an empty
// Success within `timeout`. A socket file left behind by a daemon that
// died, a listener that never answers or answers anything else, and a path
// that cannot be reached all count as no.
[[nodiscard]] bool daemon_answers_ping(const std::filesystem::path& socket_path,
                                       std::chrono::milliseconds timeout);

}  // namespace qv_fs_snapshots_daemon::client
