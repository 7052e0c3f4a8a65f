#pragma once
// Starting a child for a client without ever holding the daemon's event
// loop: the child is created, and its plan destroyed, on a thread in the
// requester's lane (path_lookup_lanes.hpp), so neither the size of what a
// peer sent nor a child it holds up costs the loop or another user's lane;
// only the launching task waits, on the loop, for the child to reach its
// program. Until its exec the child may be stopped or stalled by the user
// it already runs as; a child that fails before its program, or has not
// reached it within the bound, is killed and reaped before the answer, so
// nothing of it is left behind.
//
//   auto pid = co_await start_child(std::move(plan), hook, timing, lanes, requester_uid);
//   if (!pid) co_return error_reply("failed to spawn: " + pid.error().text());
//   // "failed to spawn: the child did not start its program within 60s"

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "qv_fs_snapshots_daemon/server/child_start_timing.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_platform/child_launch.hpp"

namespace qv_fs_snapshots_daemon::server {

// The child's pid once it runs its program. The thread that creates it owns
// `plan` and `hook` (which may be null) and destroys them; it waits in
// `requester_uid`'s lane of `lanes`.
[[nodiscard]] asio::awaitable<std::expected<pid_t, qv_platform::child_launch::SpawnError>>
start_child(qv_platform::child_launch::ChildPlan plan,
            std::shared_ptr<const qv_platform::child_launch::PreExecHook> hook,
            ChildStartTiming timing, std::shared_ptr<PathLookupLanes> lanes, uid_t requester_uid);

}  // namespace qv_fs_snapshots_daemon::server
