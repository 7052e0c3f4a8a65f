#pragma once
// Owned allocation: a dataset or a snapshot made for a caller, stamped with
// the caller's identity by the same command that makes it.
//
//   types::Response reply = co_await handle_zfs_create_owned(zfs, "pool/ws/task-1", identity,
//   peer);
//   // ZfsMountpoint "/pool/ws/task-1", or ErrorText
//
// A request may be repeated: a same-name resource that carries the
// request's stable identity is adopted and answered as if just made; any
// other is refused and left alone. When making fails after ZFS may have
// made something, the partial resource is destroyed only once its complete
// stored identity (the expiry too) proves it is this request's, and every
// cleanup outcome is told in the one error text of the reply.
//
// The caller holds the daemon's ZFS operation lock throughout.

#include <asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/zfs_context.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace qv_fs_snapshots_daemon::operations {

// `zfs create -o setting... dataset`: no mountpoint option (a new dataset
// inherits its parent's), no recursive or forcing flag.
[[nodiscard]] std::vector<std::string> zfs_dataset_create_args(
    std::string_view dataset, std::span<const std::string> settings);
// `zfs snapshot -o setting... snapshot`.
[[nodiscard]] std::vector<std::string> zfs_snapshot_create_args(
    std::string_view snapshot, std::span<const std::string> settings);

// CreateZfsOwned: ZfsMountpoint with the mounted path, after handing the
// directory itself to the peer when it is known. A "retained-snapshot"
// identity is refused before any command runs.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_create_owned(
    const ZfsContext& zfs, std::string dataset, types::ZfsResourceIdentity identity,
    std::optional<server::PeerCredentials> credentials);

// SnapshotZfsOwned: an empty Success once `snapshot` exists with the
// identity. The source's dirty data is flushed first; an adopted snapshot
// is neither flushed nor changed, whatever expiry the repeat asks for.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_snapshot_owned(
    const ZfsContext& zfs, std::string source, std::string snapshot,
    types::ZfsResourceIdentity identity);
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_snapshot_inner(
    const ZfsContext& zfs, std::string source, std::string snapshot,
    types::ZfsResourceIdentity identity);

// Flushes the file system mounted at the source's mountpoint, falling back
// to a flush of every file system; the outcome only reaches the log.
[[nodiscard]] asio::awaitable<void> sync_source_before_snapshot(const ZfsContext& zfs,
                                                                std::string source);

// The error text of a failed allocation of `target`: "{context}: {error}",
// then what the cleanup did. `staging` is the clone's freshly created
// mountpoint, when there is one; it is removed, or let go where the
// resource may still be mounted on it.
[[nodiscard]] asio::awaitable<std::string> zfs_allocation_error_with_cleanup(
    const ZfsContext& zfs, std::string error, std::optional<CreatedTemporaryZfsMountpoint> staging,
    std::string context, std::string target, types::ZfsResourceIdentity identity);

// `message`, after removing `staging` when present; a failed removal adds
// "; additionally failed to clean up the exact staging directory: {e}".
[[nodiscard]] std::string allocation_error_after_staging_cleanup(
    std::string message, std::optional<CreatedTemporaryZfsMountpoint> staging);

}  // namespace qv_fs_snapshots_daemon::operations
