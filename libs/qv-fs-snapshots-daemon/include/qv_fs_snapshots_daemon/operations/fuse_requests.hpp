#pragma once
// The three FUSE host requests: MountQuorvelFsFuse answers the mount's
// status (FuseStatus) or the error's text; UnmountQuorvelFsFuse answers an
// empty Success or the error's text; StatusQuorvelFsFuse always answers
// FuseStatus.
//
// The daemon (root) creates and hands over directories for the uid and gid a
// mount names, so a peer may name only itself: its own uid, and its own gid
// or one of its user's groups (root may name anyone). A mount is the
// requester's: only it, or root, may unmount it. The mount point and a HostFs
// backstore's root are checked and held for the requester once it is
// authorized (hold_fuse_mount_places), off the daemon's event loop in the
// requester's lane of `lookups`; only the held places reach the host.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "qv_fs_snapshots_daemon/fuse_manager/quorvelfs_fuse_manager.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

[[nodiscard]] asio::awaitable<types::Response> handle_mount_quorvelfs_fuse(
    fuse_manager::QuorvelFsFuseManager& manager, std::shared_ptr<qv_platform::HostCalls> host,
    std::shared_ptr<server::PathLookupLanes> lookups, types::QuorvelFsFuseMountRequest request,
    std::string_view session_id, std::optional<server::PeerCredentials> peer,
    const server::GroupLookup& groups_of = {});

[[nodiscard]] asio::awaitable<types::Response> handle_unmount_quorvelfs_fuse(
    fuse_manager::QuorvelFsFuseManager& manager, std::optional<server::PeerCredentials> peer);

[[nodiscard]] asio::awaitable<types::Response> handle_status_quorvelfs_fuse(
    fuse_manager::QuorvelFsFuseManager& manager);

}  // namespace qv_fs_snapshots_daemon::operations
