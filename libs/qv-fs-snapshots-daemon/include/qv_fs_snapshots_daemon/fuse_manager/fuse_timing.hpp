#pragma once
// Every pause, grace and limit of the FUSE host's supervision in one place.
// The defaults are the daemon's; tests shrink them to drive the same
// sequences in milliseconds.

#include <chrono>

#include "qv_fs_snapshots_daemon/supervisor_process/terminate.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

struct FuseTiming {
  // Readiness limit of a request that asks for 0 ms.
  std::chrono::milliseconds default_ready_timeout{15000};
  // Between two attempts to open the host's control file.
  std::chrono::nanoseconds readiness_poll = std::chrono::milliseconds(200);
  // SIGTERM grace, SIGKILL grace and probe interval of a host stop.
  supervisor_process::TerminationBudget termination = {};
  // Between two rounds of a teardown loop that has not succeeded yet.
  std::chrono::nanoseconds teardown_retry = std::chrono::seconds(1);
  // First pause after a failure, and the most any pause grows to.
  std::chrono::nanoseconds backoff_initial = std::chrono::seconds(1);
  std::chrono::nanoseconds backoff_max = std::chrono::seconds(30);
  // How long the manager waits for a cancelled supervisor to finish.
  std::chrono::nanoseconds supervisor_wait = std::chrono::seconds(20);
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
