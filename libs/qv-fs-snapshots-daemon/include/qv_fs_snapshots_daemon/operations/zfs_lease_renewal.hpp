#pragma once
// Lease renewal: moves the lease expiry of one owned resource, or of a clone
// together with its origin snapshot, to a later time.
//
//   types::ZfsLeaseRenewalRequest renewal{.targets = {clone, origin}, .identity = with_new_expiry};
//   types::Response reply = co_await handle_zfs_renew_lease(zfs, renewal);
//
// A lease moves only forward: every check (the count of targets, the new
// identity, "now" from the context's clock, each target's stable identity
// and stored expiry, the clone and origin pair) runs before the first
// property is written, so a refused renewal changes nothing. Then
// qv:lease-expires is set on each target in request order; a failed write
// leaves the earlier targets renewed and the later ones untouched. Nothing
// is created, cloned or mounted, and nothing is logged.
//
// The caller holds the daemon's ZFS operation lock throughout.

#include <asio/awaitable.hpp>

#include "qv_fs_snapshots_daemon/operations/zfs_context.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace qv_fs_snapshots_daemon::operations {

// RenewZfsLease: an empty Success, or the ErrorText of the first check or
// write that failed.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_renew_lease(
    const ZfsContext& zfs, types::ZfsLeaseRenewalRequest request);

}  // namespace qv_fs_snapshots_daemon::operations
