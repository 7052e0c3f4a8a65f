/*
 * Two cleanup loops that the supervisor runs when a host ends: one stops and reaps the host's
 * processes, the other takes its mount away. Each repeats until its step succeeds, publishing a
 * Failed status after every unsuccessful attempt and pausing for teardown_retry in between.
 * Neither watches for cancellation, so returning means the step is done and the caller may go on
 * to clear the pid or start another host.
 */
#include "qv_fs_snapshots_daemon/fuse_manager/teardown.hpp"

#include <string>

#include "fuse_manager/host_mount_off_loop.hpp"
#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

// The reference parameters must outlive the whole wait; a temporary passed as cleanup lives long
// enough only when the call is awaited in the same expression.
asio::awaitable<void> terminate_transport_until_reaped(qv_proc_contain::Child& child,
                                                       supervisor_process::ProcessGroupGuard& guard,
                                                       std::string_view context,
                                                       const FuseCleanupStatus& cleanup,
                                                       std::uint64_t pid,
                                                       const FuseTiming& timing) {
  for (;;) {
    const auto stopped =
        co_await supervisor_process::terminate_and_reap(child, guard, timing.termination);
    if (stopped)
      co_return;
    const std::string error = stopped.error().to_string();
    QV_WARN(log_targets::kFuseManager, "FUSE transport cleanup remains unresolved; retrying",
            {"error", error}, {"process_group", guard.pgid()}, {"context", context});
    // The pid stays in the status because the process may still be running.
    cleanup.report_failure(
        "failed to terminate quorvelfs-fuse-host " + std::string(context) + ": " + error, pid);
    co_await supervisor_process::pause_for(timing.teardown_retry);
  }
}

// Holding mount_point by value keeps its directory open across all retries.
asio::awaitable<void> unmount_until_gone(std::shared_ptr<const HeldPlace> mount_point,
                                         const FuseCleanupStatus& cleanup, const FuseTiming& timing,
                                         server::RequesterLane lane,
                                         std::shared_ptr<qv_platform::HostCalls> host) {
  for (;;) {
    // Passed as copies, not moved, since the next round needs them again.
    const auto detached = co_await detach_host_mount_off_loop(lane, mount_point, host);
    if (detached)
      co_return;
    const std::string text =
        "failed to unmount QuorvelFS FUSE mount: " + FuseError::runtime(detached.error()).display();
    QV_WARN(log_targets::kFuseManager, "FUSE unmount remains unresolved; retrying", {"error", text},
            {"path", mount_point->shown});
    // Reported with pid 0: the supervisor gets here with no host left to name.
    cleanup.report_failure(text, 0);
    co_await supervisor_process::pause_for(timing.teardown_retry);
  }
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
