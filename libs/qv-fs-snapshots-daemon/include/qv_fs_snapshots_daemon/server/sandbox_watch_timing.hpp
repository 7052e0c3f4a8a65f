#pragma once
// The pace of a sandboxed child's inactivity watcher.

#include <chrono>

#include "qv_base/clock.hpp"

namespace qv_fs_snapshots_daemon::server {

struct SandboxWatchTiming {
  // How often the watcher looks; its first look is immediate.
  std::chrono::nanoseconds tick = std::chrono::seconds(1);
  // Inactivity is measured on its wall time, in whole seconds.
  qv_base::Clock* clock = &qv_base::system_clock();
};

}  // namespace qv_fs_snapshots_daemon::server
