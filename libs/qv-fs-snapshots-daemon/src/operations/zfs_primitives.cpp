/*
 * Runs the zfs commands that destroy, unmount and list, and turns their outcome into replies.
 * Delete and unmount share one pattern: the AbsentZfsTarget argument decides whether a missing
 * target is an error, and the leftover protected mountpoint is removed only after the zfs step has
 * succeeded or its target was tolerated as absent. The two listing handlers only read; one returns
 * snapshot names, the other feeds its output to the usage parser. Ownership is not checked here,
 * so callers have to authorize the target first.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_primitives.hpp"

#include <sys/wait.h>

#include <vector>

#include "log_targets.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"
#include "qv_trace/trace.hpp"
#include "tool_output.hpp"
#include "zfs_replies.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// Both conditions are needed. Under refused, "dataset does not exist" stays an error; under
// tolerated, a different failure such as a busy dataset stays one too.
bool absence_is_done(AbsentZfsTarget absent, std::string_view error) {
  return absent == AbsentZfsTarget::tolerated && is_absent_zfs_error(error);
}

// Success once the dataset's leftover protected mountpoint is gone.
types::Response after_mountpoint_removal(const CommandRunner& runner,
                                         const std::filesystem::path& mount_root,
                                         std::string_view dataset) {
  if (auto removed = remove_temporary_zfs_mountpoint(runner.host(), mount_root, dataset); !removed)
    return types::error_reply(removed.error());
  return types::success_reply();
}

}  // namespace

// Destroys one dataset or snapshot, then clears the dataset's mountpoint directory. The order
// matters: if the destroy fails, the function returns before touching the directory, which may
// still be in use by the surviving dataset.
asio::awaitable<types::Response> handle_zfs_delete_inner(const CommandRunner& runner,
                                                         std::filesystem::path mount_root,
                                                         std::string target,
                                                         AbsentZfsTarget absent) {
  QV_DEBUG(log_targets::kOperations, "Deleting ZFS dataset", {"operation", "zfs_delete"},
           {"target", target});
  // Only the refused mode asks beforehand, which gives a clear message for a missing target. The
  // tolerated mode relies on the error text of the destroy itself. The existence helpers return
  // false for a failed query as well, so that case gets the same reply.
  if (absent == AbsentZfsTarget::refused) {
    const bool exists = is_zfs_snapshot_target(target)
                            ? co_await zfs_snapshot_exists(runner, target)
                            : co_await zfs_dataset_exists(runner, target);
    if (!exists)
      co_return types::error_reply(
          std::string("ZFS target ").append(target).append(" does not exist"));
  }
  // Without -r, zfs refuses to destroy a dataset that still has children or snapshots, and the
  // refusal comes back as the error below instead of the whole tree being removed.
  std::vector<std::string> destroy{"destroy", target};
  auto destroyed = co_await runner.run_privileged_command("zfs", std::move(destroy));
  // Under tolerated, a target that vanished before the destroy ran counts as deleted and continues
  // to the cleanup.
  if (!destroyed && !absence_is_done(absent, destroyed.error().with_causes())) {
    QV_ERROR(log_targets::kOperations, "Failed to delete ZFS dataset", {"operation", "zfs_delete"},
             {"target", target}, {"error", destroyed.error().with_causes()});
    co_return types::error_reply(std::string("Failed to delete ZFS dataset ")
                                     .append(target)
                                     .append(": ")
                                     .append(destroyed.error().with_causes()));
  }
  // A snapshot such as tank/a@s is finished here, while tank/a goes on to have its mountpoint
  // removed.
  if (is_zfs_snapshot_target(target))
    co_return types::success_reply();
  co_return after_mountpoint_removal(runner, mount_root, target);
}

// Asks for the mounted state first and unmounts only on "yes". A dataset that is not mounted, one
// just unmounted and a tolerated missing one all reach the mountpoint removal at the end, so
// repeating the call after a partial run still finishes the cleanup.
asio::awaitable<types::Response> handle_zfs_unmount_inner(const CommandRunner& runner,
                                                          std::filesystem::path mount_root,
                                                          std::string dataset,
                                                          AbsentZfsTarget absent) {
  QV_DEBUG(log_targets::kOperations, "Unmounting ZFS dataset", {"operation", "zfs_unmount"},
           {"dataset", dataset});
  // -H drops the header and "-o value" the other columns, leaving a bare word that can be compared
  // with "yes" after trimming.
  std::vector<std::string> query{"get", "-H", "-o", "value", "mounted", dataset};
  auto mounted = co_await runner.run_privileged_command("zfs", std::move(query));
  if (!mounted) {
    // A tolerated absence skips this block and falls through to the mountpoint removal, since the
    // directory can outlive its dataset.
    if (!absence_is_done(absent, mounted.error().with_causes())) {
      QV_ERROR(log_targets::kOperations, "Could not determine whether ZFS dataset is mounted",
               {"operation", "zfs_unmount"}, {"dataset", dataset},
               {"error", mounted.error().with_causes()});
      co_return types::error_reply(std::string("Failed to determine whether ZFS dataset ")
                                       .append(dataset)
                                       .append(" is mounted: ")
                                       .append(mounted.error().with_causes()));
    }
  } else if (qv_base::trim_unicode(qv_base::utf8_lossy(mounted->standard_output)) != "yes") {
    QV_DEBUG(log_targets::kOperations, "Dataset is not mounted, nothing to do",
             {"operation", "zfs_unmount"}, {"dataset", dataset});
  } else {
    // No force flag is passed, so a dataset with open files makes zfs fail, and the mountpoint is
    // then left alone.
    std::vector<std::string> unmount{"unmount", dataset};
    auto unmounted = co_await runner.run_privileged_command("zfs", std::move(unmount));
    if (unmounted) {
      QV_DEBUG(log_targets::kOperations, "Dataset unmounted successfully",
               {"operation", "zfs_unmount"}, {"dataset", dataset});
    } else if (!absence_is_done(absent, unmounted.error().with_causes())) {
      QV_ERROR(log_targets::kOperations, "Failed to unmount ZFS dataset",
               {"operation", "zfs_unmount"}, {"dataset", dataset},
               {"error", unmounted.error().with_causes()});
      co_return types::error_reply(std::string("Failed to unmount ZFS dataset ")
                                       .append(dataset)
                                       .append(": ")
                                       .append(unmounted.error().with_causes()));
    }
  }
  co_return after_mountpoint_removal(runner, mount_root, dataset);
}

// Returns the snapshot names as one list body. A dataset that does not exist gives an empty list
// rather than an error, so a client cannot tell it from a dataset without snapshots.
asio::awaitable<types::Response> handle_list_zfs_snapshots(const CommandRunner& runner,
                                                           std::string dataset) {
  QV_DEBUG(log_targets::kOperations, "Listing ZFS snapshots for dataset",
           {"operation", "zfs_list_snapshots"}, {"dataset", dataset});
  // -r descends into child datasets: listing tank/a also returns tank/a/b@s, not just the
  // snapshots of tank/a.
  std::vector<std::string> list{"list", "-t", "snapshot", "-H", "-o", "name", "-r", dataset};
  auto listed = co_await runner.run_privileged_command("zfs", std::move(list));
  if (listed)
    co_return types::response::ZfsSnapshotList{
        types::zfs_snapshot_list_body(listed->standard_output)};
  if (is_absent_zfs_error(listed.error().with_causes()))
    co_return types::response::ZfsSnapshotList{types::zfs_snapshot_list_body("")};
  co_return types::error_reply("Failed to execute zfs list: " + listed.error().with_causes());
}

// Reports the used and referenced sizes of one snapshot. A command that could not be run, one that
// ended badly and one whose output does not parse each get their own error reply.
asio::awaitable<types::Response> handle_zfs_list_snapshot(const CommandRunner& runner,
                                                          std::string snapshot) {
  QV_DEBUG(log_targets::kOperations, "Querying ZFS snapshot usage",
           {"operation", "zfs_list_snapshot"}, {"snapshot_id", snapshot});
  // Without the sudo retry: a usage figure is not worth a second run.
  std::vector<std::string> list{"list", "-t", "snapshot",        "-H",
                                "-p",   "-o", "used,referenced", snapshot};
  auto ended = co_await runner.run_to_end("zfs", std::move(list));
  // This branch has an OS error but no exit status or standard error to show; those exist only
  // once the command has ended.
  if (!ended) {
    const std::string error = qv_base::os_error_text(ended.error());
    QV_ERROR(log_targets::kOperations, "zfs list invocation failed",
             {"operation", "zfs_list_snapshot"}, {"snapshot_id", snapshot}, {"error", error});
    co_return types::error_reply("zfs list invocation failed: " + error);
  }
  // WIFEXITED has to be tested first, because WEXITSTATUS is meaningful only for a normal exit. A
  // process killed by a signal is therefore a failure as well.
  if (!WIFEXITED(ended->wait_status) || WEXITSTATUS(ended->wait_status) != 0) {
    const std::string status = qv_base::exit_status_text(ended->wait_status);
    const std::string standard_error(
        qv_base::trim_unicode(qv_base::utf8_lossy(ended->standard_error)));
    QV_ERROR(log_targets::kOperations, "zfs list exited non-zero",
             {"operation", "zfs_list_snapshot"}, {"snapshot_id", snapshot}, {"status", status},
             {"stderr", standard_error});
    co_return types::error_reply(std::string("zfs list exited with status ")
                                     .append(status)
                                     .append(": ")
                                     .append(standard_error));
  }
  auto usage = parse_zfs_snapshot_usage(ended->standard_output);
  if (!usage)
    co_return types::error_reply(usage.error());
  co_return types::response::ZfsSnapshotUsage{*usage};
}

// Reads the first two white-space separated fields as byte counts: "8192 1048576" gives used 8192
// and referenced 1048576. Further fields are ignored, while a missing or unparsable one fails the
// whole result, so a half-filled usage is not returned.
std::expected<types::ZfsSnapshotUsageData, qv_base::ErrorChain> parse_zfs_snapshot_usage(
    std::string_view output) {
  const std::string text = qv_base::utf8_lossy(output);
  const auto fields = white_space_fields(text);
  // The size checks keep the indexing in range: output without fields leaves both values unset and
  // ends in the error below.
  const auto used = fields.size() > 0 ? parse_byte_count(fields[0]) : std::nullopt;
  const auto referenced = fields.size() > 1 ? parse_byte_count(fields[1]) : std::nullopt;
  if (!used || !referenced)
    return std::unexpected(
        qv_base::ErrorChain(std::string("zfs list output had unexpected shape; first 200 bytes: ")
                                .append(qv_base::quoted(first_characters(text, 200)))));
  return types::ZfsSnapshotUsageData{.used = *used, .referenced = *referenced};
}

}  // namespace qv_fs_snapshots_daemon::operations
