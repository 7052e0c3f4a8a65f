#pragma once
// Starting a child for a client without holding the daemon's one thread:
// the fork returns at once, and only the launching task waits, on the event
// loop, for the child to reach its program. Until its exec the child may be
// stopped or stalled by the user it already runs as; a child that fails
// before its program, or has not reached it within the bound, is killed and
// reaped before the answer, so nothing of it is left behind.
//
//   auto pid = co_await start_child(plan, &setup, timing);
//   if (!pid) co_return error_reply("failed to spawn: " + pid.error().text());
//   // "failed to spawn: the child did not start its program within 60s"

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <expected>

#include "qv_fs_snapshots_daemon/server/child_start_timing.hpp"
#include "qv_platform/child_launch.hpp"

namespace qv_fs_snapshots_daemon::server {

// The child's pid once it runs its program. `plan` and `hook` are used only
// before the first suspension.
[[nodiscard]] asio::awaitable<std::expected<pid_t, qv_platform::child_launch::SpawnError>>
start_child(const qv_platform::child_launch::ChildPlan& plan,
            const qv_platform::child_launch::PreExecHook* hook, ChildStartTiming timing);

}  // namespace qv_fs_snapshots_daemon::server
