#pragma once
// The files the resident launcher keeps beside the unified daemon's pid
// file: its single-instance lock and the record of where the full
// application lives. Everything that finds them goes through the pid file,
// so one variable, QV_DAEMON_PID_FILE, moves them all.

#include <filesystem>
#include <string_view>

#include "qv_background/environment.hpp"

namespace qv_background {

inline constexpr std::string_view kInstanceLockFileName = "qv-background.lock";
inline constexpr std::string_view kFullAppRecordFileName = "qv-background-app-path";

// QV_DAEMON_PID_FILE when set and not empty (its bytes as given), else the
// daemon client's default pid file (qv_server::paths).
[[nodiscard]] std::filesystem::path tier1_daemon_pid_file_path();
[[nodiscard]] std::filesystem::path tier1_daemon_pid_file_path(
    const EnvironmentLookup& environment);

// `pid_file` with its file name replaced by `name`.
[[nodiscard]] std::filesystem::path beside_daemon_pid_file(const std::filesystem::path& pid_file,
                                                           std::string_view name);

// QV_BACKGROUND_INSTANCE_LOCK when set and not empty (bytes as given), else
// "qv-background.lock" beside the pid file.
[[nodiscard]] std::filesystem::path instance_lock_path(const EnvironmentLookup& environment);

}  // namespace qv_background
