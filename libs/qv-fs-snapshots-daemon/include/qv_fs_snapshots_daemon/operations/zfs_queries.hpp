#pragma once
// The read-only questions the daemon asks `zfs`, and the rule that tells an
// answer "that target does not exist" apart from every other failure.
//
//   auto origin = co_await read_zfs_origin(runner, "pool/ws/clone");   // "pool/ws@base"
//   if (!origin) co_return types::error_reply(origin.error());
//
// Every command runs through CommandRunner::run_privileged_command, so a
// failure carries the tool's own standard error first, also inside the
// combined text of a sudo retry. A name holding "@" anywhere is a snapshot.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"

namespace qv_fs_snapshots_daemon::operations {

// The origin snapshot of a clone: the one line `zfs get -H -p -o value
// origin` prints. "-" (not a clone), an empty value or a second line is
// "invalid origin returned for ZFS clone {clone}".
[[nodiscard]] asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> read_zfs_origin(
    const CommandRunner& runner, std::string clone);

// The configured mountpoint, trimmed, as `zfs get -H -o value mountpoint`
// prints it ("-", "none" and "legacy" included); the tool's error unchanged.
[[nodiscard]] asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> get_zfs_mountpoint(
    const CommandRunner& runner, std::string dataset);

// The mountpoint of a dataset that is mounted there: a usable mountpoint
// that names an existing directory and `mounted` "yes". Anything else is an
// error naming the dataset and the value seen.
[[nodiscard]] asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> mounted_zfs_path(
    const CommandRunner& runner, std::string dataset);

// `zfs list name` (`zfs list -t snapshot name`) succeeds. Every failure, a
// missing tool included, counts as absent.
[[nodiscard]] asio::awaitable<bool> zfs_dataset_exists(const CommandRunner& runner,
                                                       std::string name);
[[nodiscard]] asio::awaitable<bool> zfs_snapshot_exists(const CommandRunner& runner,
                                                        std::string name);

enum class ZfsPresence : std::uint8_t { present, absent };

// Whether the target exists, telling absence apart from a failure to find
// out: "failed to determine whether exact ZFS target {target} exists: {e}".
[[nodiscard]] asio::awaitable<std::expected<ZfsPresence, qv_base::ErrorChain>>
zfs_resource_presence(const CommandRunner& runner, std::string target);

// True when a failed command's text says the target or its pool does not
// exist ("dataset does not exist", "snapshot does not exist", "no such
// pool", "no such dataset", in any ASCII case); never for an empty text.
[[nodiscard]] bool is_absent_zfs_error(std::string_view error);

}  // namespace qv_fs_snapshots_daemon::operations
