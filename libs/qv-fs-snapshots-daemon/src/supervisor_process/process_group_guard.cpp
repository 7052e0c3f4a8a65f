/*
 * Holds a process group that must not outlive its guard: unless disarmed or moved from, the guard
 * sends SIGKILL to the whole group on destruction.
 */
#include "qv_fs_snapshots_daemon/supervisor_process/process_group_guard.hpp"

#include <cerrno>
#include <csignal>
#include <limits>
#include <string>
#include <utility>

#include "log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {
namespace {}  // namespace

std::expected<ProcessGroupGuard, qv_base::IoError> ProcessGroupGuard::arm(
    std::int64_t pid, std::shared_ptr<qv_platform::HostCalls> host) {
  // Group ids of 0 or 1 and negative ids would make kill(-pgid) reach far
  // more than one host's group.
  if (pid <= 1 || pid > std::numeric_limits<pid_t>::max()) {
    return std::unexpected(
        qv_base::IoError(qv_base::IoErrorKind::InvalidInput,
                         "transport PID " + std::to_string(pid) + " does not fit in pid_t"));
  }
  // The range check above makes this cast lossless.
  return ProcessGroupGuard(static_cast<pid_t>(pid), std::move(host));
}

// Disarms the source, so only one of the two guards can send the final signal; the source has also
// given up its host.
ProcessGroupGuard::ProcessGroupGuard(ProcessGroupGuard&& other) noexcept
    : pgid_(other.pgid_),
      armed_(std::exchange(other.armed_, false)),
      host_(std::move(other.host_)) {}

ProcessGroupGuard::~ProcessGroupGuard() {
  if (!armed_)
    return;
  // ESRCH means the group is already gone. Other failures are only logged, as a destructor has no
  // way to return them.
  const auto sent = signal_group(SIGKILL);
  if (!sent && sent.error().code != ESRCH) {
    QV_WARN(log_targets::kSupervisorProcess,
            "failed to send fallback SIGKILL to transport process group", {"process_group", pgid_},
            {"error", qv_base::os_error_text({sent.error().code, std::system_category()})});
  }
}

qv_platform::HostResult<void> ProcessGroupGuard::signal_group(int signal) const {
  // A negative pid addresses a group: for pgid 4321 this is kill(-4321, signal).
  return host_->kill(-pgid_, signal);
}

}  // namespace qv_fs_snapshots_daemon::supervisor_process
