#pragma once
// The daemon's log targets, one spelling each for the files that share them.

#include <string_view>

namespace qv_fs_snapshots_daemon::log_targets {

inline constexpr std::string_view kDaemon = "qv_fs_snapshots_daemon";
inline constexpr std::string_view kServer = "qv_fs_snapshots_daemon::server";
inline constexpr std::string_view kOperations = "qv_fs_snapshots_daemon::operations";
inline constexpr std::string_view kFuseManager = "qv_fs_snapshots_daemon::fuse_manager";
inline constexpr std::string_view kInterposeManager =
    "qv_fs_snapshots_daemon::interpose_manager::platform";
inline constexpr std::string_view kSupervisorProcess = "qv_fs_snapshots_daemon::supervisor_process";

}  // namespace qv_fs_snapshots_daemon::log_targets
