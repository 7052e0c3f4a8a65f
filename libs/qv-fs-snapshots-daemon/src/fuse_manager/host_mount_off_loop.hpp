#pragma once
// Looking at a FUSE host's mount point again, long after it was held: the
// lookup of its name in its parent (HostMount::find) is answered by the
// parent's file system, which may be the requester's own FUSE mount whose
// server answers when it likes, or hold a directory lock the requester
// keeps. So it runs on a thread of the requester's lane, and only that
// mount's supervisor waits for it.
//
//   auto found = co_await find_host_mount_off_loop(c.lane, c.mount_point, c.host);
//   if (found && *found) ...   // the host's mount, to probe
//
// The work owns what it uses: a lookup that never ends outlives the
// supervisor if the daemon stops meanwhile.

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/host_mount.hpp"
#include "qv_fs_snapshots_daemon/held_place.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

using FoundHostMount = std::expected<std::optional<HostMount>, qv_base::ErrorChain>;

// HostMount::find on `mount_point`; an error too when no thread could be
// started for it.
[[nodiscard]] asio::awaitable<FoundHostMount> find_host_mount_off_loop(
    server::RequesterLane lane, std::shared_ptr<const HeldPlace> mount_point,
    std::shared_ptr<qv_platform::HostCalls> host);

// Detaches the host's mount from `mount_point`: success once none is left
// there, else the text of what failed.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> detach_host_mount_off_loop(
    server::RequesterLane lane, std::shared_ptr<const HeldPlace> mount_point,
    std::shared_ptr<qv_platform::HostCalls> host);

}  // namespace qv_fs_snapshots_daemon::fuse_manager
