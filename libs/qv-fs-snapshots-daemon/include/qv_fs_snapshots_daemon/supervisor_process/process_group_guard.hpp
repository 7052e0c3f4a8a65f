#pragma once
// The last resort against a file-system host that outlives its supervisor.
// Every host is started as the leader of a process group of its own (group id
// = its pid), and its supervisor holds one guard for that group for as long
// as the host lives. Dropping a guard that is still armed sends SIGKILL to
// the whole group; only a confirmed exit (the group empty and the host
// reaped, see terminate.hpp) disarms it.
//
//   auto guard = ProcessGroupGuard::arm(child.pid());
//   if (!guard) return start_failed(guard.error());
//   ...
//   co_await terminate_and_reap(child, *guard, budget);   // disarms on success

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>

#include "qv_base/io_error.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {

class ProcessGroupGuard {
 public:
  // An armed guard for the group led by `pid`. A pid that does not fit a
  // pid_t is refused: InvalidInput "transport PID {} does not fit in pid_t".
  [[nodiscard]] static std::expected<ProcessGroupGuard, qv_base::IoError> arm(
      std::int64_t pid,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  ProcessGroupGuard(ProcessGroupGuard&& other) noexcept;
  ProcessGroupGuard& operator=(ProcessGroupGuard&&) = delete;
  ProcessGroupGuard(const ProcessGroupGuard&) = delete;
  ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;
  // Armed: SIGKILL to the group. A group that is already gone is silent; any
  // other refusal is the warning "failed to send fallback SIGKILL to
  // transport process group". Never waits and never reaps.
  ~ProcessGroupGuard();

  [[nodiscard]] pid_t pgid() const noexcept { return pgid_; }
  [[nodiscard]] bool armed() const noexcept { return armed_; }
  // For the confirmed-exit path only.
  void disarm() noexcept { armed_ = false; }

  // Sends `signal` to every process of the group (0 probes without signalling).
  [[nodiscard]] qv_platform::HostResult<void> signal_group(int signal) const;

 private:
  ProcessGroupGuard(pid_t pgid, std::shared_ptr<qv_platform::HostCalls> host) noexcept
      : pgid_(pgid), host_(std::move(host)) {}

  pid_t pgid_;
  bool armed_ = true;
  std::shared_ptr<qv_platform::HostCalls> host_;
};

}  // namespace qv_fs_snapshots_daemon::supervisor_process
