#pragma once
// Owned clone: a writable clone of a snapshot made for a caller, stamped
// with the caller's identity and mounted on a protected temporary
// mountpoint that this request itself has just created, exclusively, under
// the mount root.
//
//   types::Response reply = co_await handle_zfs_clone_owned(zfs, "pool/ws@base", "pool/ws/c1", id);
//   // ZfsMountpoint "{mount root}/{component of pool/ws/c1}", or ErrorText
//
// A repeat adopts a same-name clone of the same stable identity and origin,
// remounting it on its protected mountpoint (or a fresh one when it has
// none); a foreign identity, origin or mountpoint is refused and left alone.
// A clone of a snapshot of the same lease takes the snapshot's expiry, so
// that the two can be renewed together. No ownership change is made to a
// clone's directory.
//
// The caller holds the daemon's ZFS operation lock throughout.

#include <asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/zfs_context.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace qv_fs_snapshots_daemon::operations {

// `zfs clone -o setting... -o mountpoint_setting snapshot clone`.
[[nodiscard]] std::vector<std::string> zfs_clone_create_args(std::string_view snapshot,
                                                             std::string_view clone,
                                                             std::string_view mountpoint_setting,
                                                             std::span<const std::string> settings);

// CloneZfsOwned: ZfsMountpoint with the mounted path. A "retained-snapshot"
// identity is refused before any command runs.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_clone_owned(
    const ZfsContext& zfs, std::string snapshot, std::string clone,
    types::ZfsResourceIdentity identity);
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_clone_inner(
    const ZfsContext& zfs, std::string snapshot, std::string clone,
    types::ZfsResourceIdentity identity);

// An adopted clone mounted again on its protected mountpoint: the one named
// after it, or a fresh one when its mountpoint is "", "-", "none" or
// "legacy". Any other mountpoint is refused and kept.
[[nodiscard]] asio::awaitable<types::Response> usable_clone_response(const ZfsContext& zfs,
                                                                     std::string clone);

}  // namespace qv_fs_snapshots_daemon::operations
