#pragma once
// The loops that take a FUSE host down and do not give up: stop the host's
// process group until it is reaped, unmount until the host's mount is gone
// from the mount point; and the cancellable pause between two start
// attempts.
// While a loop keeps failing it reports "Failed" with its latest error
// through the mount's FuseCleanupStatus, once per round.

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_timing.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/held_place.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/process_group_guard.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_proc_contain/child.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

using supervisor_process::wait_backoff;

// Stops the host with the termination budget until that succeeds. A failed
// round is the warning "FUSE transport cleanup remains unresolved; retrying"
// and the status "failed to terminate quorvelfs-fuse-host {context}: {error}".
[[nodiscard]] asio::awaitable<void> terminate_transport_until_reaped(
    qv_proc_contain::Child& child, supervisor_process::ProcessGroupGuard& guard,
    std::string_view context, const FuseCleanupStatus& cleanup, std::uint64_t pid,
    const FuseTiming& timing);

// Detaches the host's mount from the held `mount_point` (see HostMount)
// until none is left there; a mount on it that is not the host's, and
// whatever the requester's path leads to now, are left alone. Each round
// runs in the requester's `lane`, off the event loop: the mount point's
// parent may be the requester's to answer. A failed round is the warning
// "FUSE unmount remains unresolved; retrying" and the status "failed to
// unmount QuorvelFS FUSE mount: {}".
[[nodiscard]] asio::awaitable<void> unmount_until_gone(
    std::shared_ptr<const HeldPlace> mount_point, const FuseCleanupStatus& cleanup,
    const FuseTiming& timing, server::RequesterLane lane,
    std::shared_ptr<qv_platform::HostCalls> host);

}  // namespace qv_fs_snapshots_daemon::fuse_manager
