#pragma once
// The loops that take an interpose host and its files down and do not give
// up: stop the host's process group until it is reaped, remove the pid file
// and the socket, remove the backstore tree (as far as it can be removed). While a loop keeps
// failing it reports "failed" with its latest error through the session's InterposeCleanupStatus,
// once per round; cancellation does not cut them short.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_fs_snapshots_daemon/interpose_manager/interpose_timing.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

// What a clean-up loop needs to report that it is still failing.
struct InterposeCleanupStatus {
  InterposeSupervisorState& status;
  std::shared_ptr<const InterposeRuntimePaths> paths;
  std::uint32_t restart_count = 0;
  server::RequesterLane lane;  // where the session's files are written and removed

  // State failed with `message` as the last error.
  [[nodiscard]] asio::awaitable<void> report_failure(std::string message, std::uint64_t pid) const;
};

// Sets the session's state and writes "status.json" in the requester's
// `lane`, off the event loop; waits for the write.
[[nodiscard]] asio::awaitable<void> update_status_in_lane(
    InterposeSupervisorState& status, std::shared_ptr<const InterposeRuntimePaths> paths,
    server::RequesterLane lane, InterposeHostState state, std::uint64_t pid,
    std::uint32_t restart_count, std::optional<std::string> last_error);

// Stops the host's group with the termination budget until that succeeds.
// A failed round is the warning "retrying interpose transport cleanup" and
// the status "quorvelfs-daemon process-group cleanup remains unresolved
// {context}: {error}" (keeping the host's pid).
[[nodiscard]] asio::awaitable<void> terminate_transport_until_done(
    supervisor_process::HostProcess& host, std::string_view context,
    const InterposeCleanupStatus& cleanup, const InterposeTiming& timing);

// Removes the pid file and the socket until both are gone. A failed round
// is the warning "retrying interpose transient-path cleanup".
[[nodiscard]] asio::awaitable<void> cleanup_transient_paths_until_done(
    const InterposeCleanupStatus& cleanup, const InterposeTiming& timing);

// How a backstore removal ended.
struct BackstoreRemovalOutcome {
  // kept: the removal left entries (another user's, a mount point, one the
  // host would not remove), which another round would leave again.
  enum class Kind : std::uint8_t { removed, kept, task_failed };
  Kind kind = Kind::removed;
  std::string error;  // the system's text, or what stopped the task
};

// One removal of a backstore tree, running on a thread of its own so that a
// large tree does not stall the daemon's runtime.
class BackstoreRemoval {
 public:
  // The outcome once the removal has ended, or nullopt when `limit` passed
  // first (look again later: the same removal goes on).
  [[nodiscard]] asio::awaitable<std::optional<BackstoreRemovalOutcome>> wait_for(
      std::chrono::nanoseconds limit, std::chrono::nanoseconds poll) const;

 private:
  friend BackstoreRemoval spawn_backstore_removal(std::shared_ptr<const InterposeRuntimePaths>);
  struct State;
  explicit BackstoreRemoval(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

[[nodiscard]] BackstoreRemoval spawn_backstore_removal(
    std::shared_ptr<const InterposeRuntimePaths> paths);

// Removes the backstore: "interpose backstore cleanup is still pending for
// {}" while one removal runs long, "interpose backstore cleanup task failed
// for {}: {}" before the next attempt when the removal could not run. What
// a removal left stays, with one warning "leaving interpose backstore
// entries" naming the first entry left.
[[nodiscard]] asio::awaitable<void> cleanup_backstore_until_done(
    std::shared_ptr<const InterposeRuntimePaths> paths, const InterposeCleanupStatus& cleanup,
    const InterposeTiming& timing);

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
