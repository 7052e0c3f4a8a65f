#pragma once
// The two destructive ZFS primitives the release requests are made of, and
// the two snapshot listings the dispatcher serves directly. Each answers a
// ready reply: Success (empty) or ErrorText, ZfsSnapshotList or
// ZfsSnapshotUsage.
//
//   co_return co_await handle_zfs_delete_inner(runner, mount_root, target,
//                                              AbsentZfsTarget::refused);
//
// After a dataset is destroyed or unmounted its protected temporary
// mountpoint under `mount_root` is removed; a failure there fails the reply
// although the dataset is already gone or unmounted.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"

namespace qv_fs_snapshots_daemon::operations {

// What an absent target means to a primitive.
enum class AbsentZfsTarget : std::uint8_t {
  refused,    // an error: the owned requests
  tolerated,  // already done: the exact requests
};

// Destroys one dataset or snapshot with plain `zfs destroy target` (no
// recursion, no force). Refused: a missing target is "ZFS target {target}
// does not exist" and no destroy runs. Tolerated: the destroy runs and an
// absent answer counts as done.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_delete_inner(
    const CommandRunner& runner, std::filesystem::path mount_root, std::string target,
    AbsentZfsTarget absent);

// Unmounts one dataset with plain `zfs unmount` when `mounted` says "yes";
// a dataset that is not mounted runs no unmount.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_unmount_inner(
    const CommandRunner& runner, std::filesystem::path mount_root, std::string dataset,
    AbsentZfsTarget absent);

// ListZfsSnapshots: the names of the snapshots of `dataset` and its
// descendants as a compact JSON array; "[]" for a dataset that does not
// exist; else "Failed to execute zfs list: {e}".
[[nodiscard]] asio::awaitable<types::Response> handle_list_zfs_snapshots(
    const CommandRunner& runner, std::string dataset);

// ZfsListSnapshot: used and referenced bytes of one snapshot, from `zfs`
// run once without the sudo retry.
[[nodiscard]] asio::awaitable<types::Response> handle_zfs_list_snapshot(const CommandRunner& runner,
                                                                        std::string snapshot);

// Used then referenced bytes in the output of `zfs list -H -p -o
// used,referenced`: the first two white-space separated fields, each
// decimal with at most one "+". Else "zfs list output had unexpected shape;
// first 200 bytes: {quoted start of the output}".
[[nodiscard]] std::expected<types::ZfsSnapshotUsageData, qv_base::ErrorChain>
parse_zfs_snapshot_usage(std::string_view output);

}  // namespace qv_fs_snapshots_daemon::operations
