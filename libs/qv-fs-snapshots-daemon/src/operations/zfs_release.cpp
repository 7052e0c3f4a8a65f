/*
 * Guards the delete and unmount primitives with a check of who owns the target. The owned handlers
 * authorize first and then run the primitive with a missing target as an error. The exact handlers
 * share one path that validates the policy, looks whether the target exists, and authorizes only
 * if it does; a missing target is the wanted end state there, so repeating such a request
 * succeeds. Each handler holds the ZfsContext by reference, so the context must outlive the
 * awaited operation.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_release.hpp"

#include <optional>

#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_primitives.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"
#include "zfs_replies.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// The three exact requests, told apart where they differ.
enum class ExactRelease : std::uint8_t { remove, unmount, confirm_absent };

// Used when the dataset is already gone but its directory may remain, for instance after an
// earlier run that stopped between the two steps.
types::Response after_leftover_mountpoint_removal(const ZfsContext& zfs,
                                                  const std::string& target) {
  if (auto removed = remove_temporary_zfs_mountpoint(zfs.runner.host(), zfs.mount_root, target);
      !removed)
    return types::error_reply(removed.error());
  return types::success_reply();
}

// Carries out all three exact requests. The presence query comes before authorization because an
// absent target has no properties left from which to prove ownership.
asio::awaitable<types::Response> release_exact(const ZfsContext& zfs, std::string target,
                                               types::ZfsExactResourcePolicy policy,
                                               ExactRelease release) {
  // Comes before the absence shortcut, so an invalid policy is rejected even when there is nothing
  // left to release.
  if (auto valid = validate_zfs_exact_policy(policy); !valid)
    co_return types::error_reply(valid.error());
  // A query that fails for another reason ends the request; taking it for absence would report a
  // cleanup that was not confirmed.
  const auto presence = co_await zfs_resource_presence(zfs.runner, target);
  if (!presence)
    co_return types::error_reply(presence.error());

  if (*presence == ZfsPresence::absent) {
    // Every case returns, so the code after this block deals only with a target that was found
    // present.
    switch (release) {
      case ExactRelease::remove:
        // Only a dataset has a protected mountpoint of its own.
        if (is_zfs_snapshot_target(target))
          co_return types::success_reply();
        co_return after_leftover_mountpoint_removal(zfs, target);
      case ExactRelease::unmount:
        co_return after_leftover_mountpoint_removal(zfs, target);
      case ExactRelease::confirm_absent:
        co_return types::success_reply();
    }
  }

  // Nothing may change the target before this succeeds. It applies to confirm_absent too, where a
  // present target of another owner yields the authorization error instead of the "remains
  // present" one.
  if (auto owned = co_await authorize_zfs_exact_resource(zfs.runner, target, policy); !owned)
    co_return types::error_reply(owned.error());
  switch (release) {
    case ExactRelease::remove:
      // The target can still vanish between the presence query and this command; tolerated makes
      // that a success, in line with the absent branch above.
      co_return co_await handle_zfs_delete_inner(zfs.runner, zfs.mount_root, target,
                                                 AbsentZfsTarget::tolerated);
    case ExactRelease::unmount:
      co_return co_await handle_zfs_unmount_inner(zfs.runner, zfs.mount_root, target,
                                                  AbsentZfsTarget::tolerated);
    // Absence was ruled out above, so this is the only case that reaches the error at the end.
    case ExactRelease::confirm_absent:
      break;
  }
  co_return types::error_reply("ZFS target " + target + " remains present after exact cleanup");
}

}  // namespace

// Passes the target by copy to the authorization and moves it only afterwards, since the delete
// needs the same name. With refused, deleting a target twice makes the second request fail, unlike
// handle_zfs_delete_exact.
asio::awaitable<types::Response> handle_zfs_delete_owned(const ZfsContext& zfs, std::string target,
                                                         types::ZfsResourcePolicy policy) {
  if (auto owned = co_await authorize_zfs_owned_resource(zfs.runner, target, std::move(policy));
      !owned)
    co_return types::error_reply(owned.error());
  co_return co_await handle_zfs_delete_inner(zfs.runner, zfs.mount_root, std::move(target),
                                             AbsentZfsTarget::refused);
}

asio::awaitable<types::Response> handle_zfs_unmount_owned(const ZfsContext& zfs, std::string target,
                                                          types::ZfsResourcePolicy policy) {
  if (auto owned = co_await authorize_zfs_owned_resource(zfs.runner, target, std::move(policy));
      !owned)
    co_return types::error_reply(owned.error());
  co_return co_await handle_zfs_unmount_inner(zfs.runner, zfs.mount_root, std::move(target),
                                              AbsentZfsTarget::refused);
}

asio::awaitable<types::Response> handle_zfs_delete_exact(const ZfsContext& zfs, std::string target,
                                                         types::ZfsExactResourcePolicy policy) {
  co_return co_await release_exact(zfs, std::move(target), std::move(policy), ExactRelease::remove);
}

asio::awaitable<types::Response> handle_zfs_unmount_exact(const ZfsContext& zfs, std::string target,
                                                          types::ZfsExactResourcePolicy policy) {
  co_return co_await release_exact(zfs, std::move(target), std::move(policy),
                                   ExactRelease::unmount);
}

// Changes nothing: it destroys and unmounts nothing, and an absent target succeeds without its
// leftover mountpoint being looked at.
asio::awaitable<types::Response> handle_zfs_confirm_absent_exact(
    const ZfsContext& zfs, std::string target, types::ZfsExactResourcePolicy policy) {
  co_return co_await release_exact(zfs, std::move(target), std::move(policy),
                                   ExactRelease::confirm_absent);
}

}  // namespace qv_fs_snapshots_daemon::operations
