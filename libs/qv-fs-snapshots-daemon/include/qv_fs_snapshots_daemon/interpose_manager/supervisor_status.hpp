#pragma once
// The shared status of one interpose session: written by its supervisor
// task, copied by the manager's readiness wait and status requests, and
// mirrored into the session's "status.json" after every change.
//
//   update_status(*status, *paths, InterposeHostState::Running, pid, restarts, std::nullopt);
//   const QuorvelFsInterposeStatusData reply = status->snapshot().to_status(*paths);

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "qv_fs_snapshots_daemon/interpose_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

enum class InterposeHostState : std::uint8_t {
  Starting = types::supervisor_state::kStarting,
  Running = types::supervisor_state::kRunning,
  BackingOff = types::supervisor_state::kBackingOff,
  Unmounted = types::supervisor_state::kUnmounted,
  Failed = types::supervisor_state::kFailed,
};

// A copy of the record, taken under its lock.
struct InterposeSupervisorSnapshot {
  std::uint8_t state = types::supervisor_state::kStarting;
  std::uint64_t pid = 0;  // the host's while it is known to run, else 0
  std::uint32_t restart_count = 0;
  std::string last_error;  // empty: none
  std::string repo_root;   // the session's normalized repository root

  // The status payload of response selector 6: the paths as text, the
  // tenth field empty.
  [[nodiscard]] types::QuorvelFsInterposeStatusData to_status(
      const InterposeRuntimePaths& paths) const;
};

// The record itself. The lock is held only to copy or replace the fields,
// never across a file write or a wait.
class InterposeSupervisorState {
 public:
  // A new session's record: starting, no pid, no restarts, no error.
  explicit InterposeSupervisorState(std::string repo_root) {
    fields_.repo_root = std::move(repo_root);
  }

  [[nodiscard]] InterposeSupervisorSnapshot snapshot() const;
  // Sets the state, pid, count and error (none: empty); returns the copy
  // taken under the same lock.
  InterposeSupervisorSnapshot set(InterposeHostState state, std::uint64_t pid,
                                  std::uint32_t restart_count,
                                  std::optional<std::string> last_error);

 private:
  mutable std::mutex mutex_;
  InterposeSupervisorSnapshot fields_;
};

// Records a new state, then rewrites "status.json" outside the lock. Never
// fails.
void update_status(InterposeSupervisorState& status, const InterposeRuntimePaths& paths,
                   InterposeHostState state, std::uint64_t pid, std::uint32_t restart_count,
                   std::optional<std::string> last_error);

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
