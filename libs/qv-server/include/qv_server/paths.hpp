#pragma once
// Where the unified daemon publishes itself: its pid file, its control socket
// and the files named after the pid file (the daemon client lock, the
// instance lock and the log).
//
// The defaults follow the environment:
//   pid file        $QV_HOME/server.pid, else
//                   <home>/Library/Application Support/quorvel/server.pid
//   control socket  $QV_SOCKET_DIR/daemon.sock, else $QV_HOME/daemon.sock, else
//                   <home>/Library/Caches/<kReverseDnsDirectory>/daemon.sock, or
//                   /tmp/<kReverseDnsDirectory>/daemon.sock when that is longer
//                   than a Unix socket address holds
// A variable counts only when set and valid UTF-8; an empty value is taken as
// given (a relative path). Home is $HOME when set and not empty, else the
// home of the real user id in the user database, else ".".
//
// Nothing here fails or touches the file system beyond the user database.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_server::paths {

// The directory the default control socket lives in under Library/Caches
// (or /tmp).
inline constexpr std::string_view kReverseDnsDirectory = "com.quorvel.daemon";
// The longest path a Unix socket address holds: 104 bytes with the NUL.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

// What the defaults depend on. `of_process()` reads it from the environment;
// tests build it by hand.
struct PathEnvironment {
  std::optional<std::string> qv_home;     // QV_HOME, raw bytes
  std::optional<std::string> socket_dir;  // QV_SOCKET_DIR, raw bytes
  // The home directory; none means "resolve it when needed" (home_directory()).
  std::optional<std::filesystem::path> home;

  [[nodiscard]] static PathEnvironment of_process();
};

// $HOME when set and not empty, else the user database's home of the real
// user id, else ".".
[[nodiscard]] std::filesystem::path home_directory();

[[nodiscard]] std::filesystem::path default_pid_file_path();
[[nodiscard]] std::filesystem::path default_pid_file_path(const PathEnvironment& environment);

[[nodiscard]] std::filesystem::path default_control_socket_path();
[[nodiscard]] std::filesystem::path default_control_socket_path(const PathEnvironment& environment);

// `path` with the extension of its last component replaced by `extension`
// (the text after the last dot; a name without a dot, or whose only dot
// leads it, gets "." and `extension` appended): /x/a.b.json with "log" gives
// /x/a.b.log, /x/daemon gives /x/daemon.log.
[[nodiscard]] std::filesystem::path with_extension(const std::filesystem::path& path,
                                                   std::string_view extension);

// server.pid gives server.pid.lock: the lock competing clients take while
// they make sure a daemon runs.
[[nodiscard]] std::filesystem::path daemon_client_lock_path(const std::filesystem::path& pid_file);
// server.pid gives server.pid.instance-lock: the lock a running daemon holds.
[[nodiscard]] std::filesystem::path instance_lock_path(const std::filesystem::path& pid_file);
// server.pid gives server.log.
[[nodiscard]] std::filesystem::path daemon_log_path(const std::filesystem::path& pid_file);

}  // namespace qv_server::paths
