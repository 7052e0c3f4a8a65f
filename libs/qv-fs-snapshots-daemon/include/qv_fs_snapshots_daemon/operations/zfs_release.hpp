#pragma once
// Releasing ZFS resources the daemon made for a caller, once the identity
// stored on them proves they are the caller's. Each answers an empty
// Success or an ErrorText.
//
//   types::Response reply = co_await handle_zfs_delete_exact(zfs, "pool/ws/c1", policy);
//
// Owned requests name the owner and lifecycle (a resource without a local,
// well-formed branch and lease id is still refused); a missing target fails
// at its identity read. Exact requests name the whole stable identity and
// are written for cleanup that may be repeated: a target that no longer
// exists counts as done, and a protected mountpoint directory left behind
// under its name is removed.
//
// The caller holds the daemon's ZFS operation lock throughout.

#include <asio/awaitable.hpp>

#include <string>

#include "qv_fs_snapshots_daemon/operations/zfs_context.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace qv_fs_snapshots_daemon::operations {

// DeleteZfsOwned: destroys the target (no recursive or forcing flag) and
// the protected mountpoint named after a dataset.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_delete_owned(
    const ZfsContext& zfs, std::string target, types::ZfsResourcePolicy policy);
// UnmountZfsOwned: unmounts the target when it is mounted.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_unmount_owned(
    const ZfsContext& zfs, std::string target, types::ZfsResourcePolicy policy);

// DeleteZfsExact: as the owned delete; an absent target is success, after
// removing a dataset's leftover protected mountpoint.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_delete_exact(
    const ZfsContext& zfs, std::string target, types::ZfsExactResourcePolicy policy);
// UnmountZfsExact: as the owned unmount; an absent target is success, after
// removing a leftover protected mountpoint named after it (snapshot names
// included).
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_unmount_exact(
    const ZfsContext& zfs, std::string target, types::ZfsExactResourcePolicy policy);
// ConfirmZfsAbsentExact: success only when the target is absent. A present
// one fails with its authorisation error, or, when it is still the
// caller's, "ZFS target {target} remains present after exact cleanup".
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_confirm_absent_exact(
    const ZfsContext& zfs, std::string target, types::ZfsExactResourcePolicy policy);

}  // namespace qv_fs_snapshots_daemon::operations
