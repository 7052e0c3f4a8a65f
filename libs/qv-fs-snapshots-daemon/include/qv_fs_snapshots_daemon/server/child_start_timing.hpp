#pragma once
// How long the daemon waits for a child it starts for a client (a sandboxed
// launch, an elevated run) to reach its program. Tests shorten it.

#include <chrono>

namespace qv_fs_snapshots_daemon::server {

struct ChildStartTiming {
  // From the fork to the child's exec: the child's own setup, which the
  // user it already runs as may stop or stall. The daemon serves other
  // requests meanwhile; past this bound the child is killed and the
  // request fails. Generous, since the bound only reclaims a stalled
  // child's place: a machine under heavy load has taken over 10 s to bring
  // an ordinary child to its program.
  std::chrono::nanoseconds exec_bound = std::chrono::seconds(60);
};

}  // namespace qv_fs_snapshots_daemon::server
