#include "qv_fs_snapshots_daemon/fuse_manager/teardown.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "log_targets.hpp"
#include "qv_base/duration_text.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

namespace fs = std::filesystem;
namespace bounded_output = qv_proc_contain::bounded_output;

// One way of unmounting, tried in this order.
struct UnmountStrategy {
  std::string_view program;
  std::string_view verb;  // empty: the mount point is the only argument
};
constexpr UnmountStrategy kUnmountStrategies[] = {
    {.program = "umount", .verb = ""},
    {.program = "diskutil", .verb = "unmount"},
};

// Phrases by which an unmount tool says there was nothing to unmount.
constexpr std::string_view kNotMountedPhrases[] = {"not mounted", "not currently mounted"};

// Nothing when the strategy unmounted (or found nothing to unmount), else
// its failure text.
asio::awaitable<std::optional<std::string>> run_strategy(UnmountStrategy strategy,
                                                         const fs::path& mount_point,
                                                         std::chrono::nanoseconds limit) {
  qv_proc_contain::Command command{std::string(strategy.program)};
  if (!strategy.verb.empty())
    command.arg(std::string(strategy.verb));
  command.arg(mount_point.string());
  // Bounded by `limit`; the runtime waits for it, as for the host stop.
  const auto output = bounded_output::output_within(command, limit);
  const std::string program(strategy.program);
  if (output) {
    if (WIFEXITED(output->status) && WEXITSTATUS(output->status) == 0)
      co_return std::nullopt;
    const std::string standard_error = qv_base::utf8_lossy(output->standard_error);
    const std::string lowered = qv_base::to_ascii_lower(standard_error);
    for (const std::string_view phrase : kNotMountedPhrases) {
      if (lowered.find(phrase) != std::string::npos)
        co_return std::nullopt;
    }
    co_return program + " " + mount_point.string() + " exited with " +
        qv_base::exit_status_text(output->status) + ": " + standard_error;
  }
  if (output.error().kind == bounded_output::ProbeFailure::Kind::TimedOut) {
    co_return program + " " + mount_point.string() + " timed out after " +
        qv_base::duration_debug_text(limit);
  }
  co_return "failed to run " + program + ": " + qv_base::os_error_text(output.error().os_error);
}

}  // namespace

std::expected<bool, qv_base::ErrorChain> mount_point_mount_state(const fs::path& path,
                                                                 qv_platform::HostCalls& host) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(qv_base::ErrorChain("mount point contains an interior NUL byte"));
  const auto mounted = qv_platform::is_mount_root(host, path);
  if (mounted)
    return *mounted;
  // A mount point that does not exist cannot have anything mounted on it;
  // treating it as "maybe mounted" would retry an unmount for ever.
  if (mounted.error().code == ENOENT)
    return false;
  return std::unexpected(qv_base::ErrorChain(mounted.error().text()));
}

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

asio::awaitable<void> unmount_until_gone(const fs::path& mount_point,
                                         const FuseCleanupStatus& cleanup, const FuseTiming& timing,
                                         qv_platform::HostCalls& host) {
  for (;;) {
    if (mount_point_mount_state(mount_point, host) == false)
      co_return;
    std::vector<std::string> failures;
    bool unmounted = false;
    for (const UnmountStrategy& strategy : kUnmountStrategies) {
      auto failure = co_await run_strategy(strategy, mount_point, timing.unmount_command_timeout);
      if (!failure) {
        unmounted = true;
        break;
      }
      failures.push_back(FuseError::runtime(*std::move(failure)).display());
    }
    if (unmounted)
      co_return;
    std::string joined;
    for (const std::string& failure : failures)
      joined += (joined.empty() ? "" : "; ") + failure;
    const FuseError error = FuseError::runtime("all unmount strategies failed for " +
                                               mount_point.string() + ": " + joined);
    if (mount_point_mount_state(mount_point, host) == false)
      co_return;
    const std::string text = "failed to unmount QuorvelFS FUSE mount: " + error.display();
    QV_WARN(log_targets::kFuseManager, "FUSE unmount remains unresolved; retrying", {"error", text},
            {"path", mount_point.string()});
    cleanup.report_failure(text, 0);
    co_await supervisor_process::pause_for(timing.teardown_retry);
  }
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
