#pragma once
// The shared status of one FUSE mount: written by its supervisor task, read
// by the manager's readiness wait and status requests, and mirrored into
// "status.json" after every change.
//
//   update_status(*status, request, *paths, FuseMountState::Running, pid, restarts, {});
//   const QuorvelFsFuseStatusData reply = status->snapshot().to_status(request, *paths);

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

enum class FuseMountState : std::uint8_t {
  Starting = types::supervisor_state::kStarting,
  Running = types::supervisor_state::kRunning,
  BackingOff = types::supervisor_state::kBackingOff,
  Unmounted = types::supervisor_state::kUnmounted,
  Failed = types::supervisor_state::kFailed,
};

// A copy of the four fields, taken under the lock.
struct FuseSupervisorSnapshot {
  std::uint8_t state = types::supervisor_state::kStarting;
  std::uint64_t pid = 0;  // the host's while Running, else 0
  std::uint32_t restart_count = 0;
  std::string last_error;  // empty: none

  // The status payload of response selector 5.
  [[nodiscard]] types::QuorvelFsFuseStatusData to_status(
      const types::QuorvelFsFuseMountRequest& request, const FuseRuntimePaths& paths) const;
};

// The record itself. The lock is held only to copy or replace the fields,
// never across a file write or a wait.
class FuseSupervisorState {
 public:
  [[nodiscard]] FuseSupervisorSnapshot snapshot() const;
  void replace(FuseSupervisorSnapshot next);

 private:
  mutable std::mutex mutex_;
  FuseSupervisorSnapshot fields_;
};

// The "status.json" document of a status payload: members state,
// mount_point, pid, restart_count, log_path, runtime_dir, last_error (null
// when empty) and backstore, pretty-printed, no final newline.
[[nodiscard]] std::string status_document(const types::QuorvelFsFuseStatusData& status);

// Records a new state and rewrites "status.json"; a failed write is the
// warning "failed to persist status summary". Never fails.
void update_status(FuseSupervisorState& status, const types::QuorvelFsFuseMountRequest& request,
                   const FuseRuntimePaths& paths, FuseMountState state, std::uint64_t pid,
                   std::uint32_t restart_count, std::optional<std::string> last_error);

// What a teardown loop needs to report that it is still failing.
struct FuseCleanupStatus {
  FuseSupervisorState& status;
  const types::QuorvelFsFuseMountRequest& request;
  const FuseRuntimePaths& paths;
  std::uint32_t restart_count = 0;

  // State Failed with `message` as the last error.
  void report_failure(std::string message, std::uint64_t pid) const;
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
