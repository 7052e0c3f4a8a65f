#pragma once
// Where the daemon keeps its logs: the log directory handed to the daemon
// state, and the file that file logging writes to.
//
//   LogLocation where = resolve_log_location(args.logging, process_environment());
//   create_log_directories(host, where);   // failures are left to the logging set-up

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_logging/cli_args.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

inline constexpr std::string_view kDaemonLogFileName = "qv-fs-snapshots-daemon.log";

// The value of an environment variable when it is set and valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] EnvironmentLookup process_environment();

struct LogLocation {
  std::filesystem::path directory;
  std::filesystem::path file;
  // Whether the directory is ours to create: not when --log-dir named it.
  bool create_directory = false;
  // --log-dir or --log-file given: records go to `file`.
  bool file_logging = false;
};

// --log-dir; else $QV_FS_SNAPSHOTS_LOG_DIR (empty counts as set); else the
// invoking user's home (SUDO_USER's $HOME_<user> or /Users/<user>, else
// $HOME, else nothing) joined with Library/Logs/quorvel. The file is an
// absolute --log-file, a relative one inside the directory, or
// "qv-fs-snapshots-daemon.log" there.
[[nodiscard]] LogLocation resolve_log_location(const qv_logging::CliLoggingArgs& logging,
                                               const EnvironmentLookup& environment);

// Creates the directory (unless --log-dir named it) and the file's parent,
// each with its parents, mode 0777 before umask; failures are ignored.
void create_log_directories(qv_platform::HostCalls& host, const LogLocation& location);

}  // namespace qv_fs_snapshots_daemon
