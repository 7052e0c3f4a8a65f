#include "qv_fs_snapshots_daemon/fuse_manager/teardown.hpp"

#include <string>

#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/host_mount.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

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
    cleanup.report_failure(
        "failed to terminate quorvelfs-fuse-host " + std::string(context) + ": " + error, pid);
    co_await supervisor_process::pause_for(timing.teardown_retry);
  }
}

asio::awaitable<void> unmount_until_gone(const HeldDirectory& mount_point, std::string shown,
                                         const FuseCleanupStatus& cleanup, const FuseTiming& timing,
                                         qv_platform::HostCalls& host) {
  for (;;) {
    const auto found = HostMount::find(host, mount_point);
    if (found && !*found)
      co_return;
    std::string error;
    if (!found) {
      error = found.error().with_causes();
    } else if (auto detached = (*found)->detach(host); detached) {
      // Detaching takes what was mounted below it along: nothing of the
      // host's is left on the directory.
      co_return;
    } else {
      error = "failed to detach the mount on " + shown + ": " + detached.error().text();
    }
    const std::string text =
        "failed to unmount QuorvelFS FUSE mount: " + FuseError::runtime(error).display();
    QV_WARN(log_targets::kFuseManager, "FUSE unmount remains unresolved; retrying", {"error", text},
            {"path", shown});
    cleanup.report_failure(text, 0);
    co_await supervisor_process::pause_for(timing.teardown_retry);
  }
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
