/*
 * Clones a ZFS snapshot into a dataset mounted on a protected directory for the clone, and answers
 * repeats of the same request from the clone that exists. A new clone gets its settings first,
 * then a staging directory, then the zfs command with that directory as its mountpoint, and last a
 * check that it is mounted there. An existing clone must match in identity and origin before its
 * mountpoint is looked at. How much is undone after a failure depends on the step: only the
 * directory if the command failed, or the shared allocation cleanup if the clone was made but is
 * not usable.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_clone.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "log_targets.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_domain_types/workspace.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_allocation.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"
#include "qv_trace/trace.hpp"
#include "zfs_replies.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

// Mountpoint values of a clone that has no mountpoint of its own.
constexpr std::array<std::string_view, 4> kNoOwnMountpoint = {"", "-", "none", "legacy"};

std::string mountpoint_setting(const fs::path& path) {
  return "mountpoint=" + qv_base::utf8_lossy(path.native());
}

// The settings of a clone: the request's, or with the origin snapshot's
// expiry when the snapshot belongs to the same lease.
asio::awaitable<std::expected<std::vector<std::string>, qv_base::ErrorChain>> clone_settings(
    const CommandRunner& runner, const std::string& snapshot,
    const types::ZfsResourceIdentity& identity, std::vector<std::string> requested) {
  // The snapshot is tested against the clone's identity with the check that is also used for
  // replays. When it does not match, the request's settings are used as they are.
  const auto same_lease = co_await zfs_resource_matches_stable_identity(runner, snapshot, identity);
  if (!same_lease)
    co_return std::unexpected(same_lease.error());
  if (!*same_lease)
    co_return requested;
  const auto origin = co_await read_zfs_identity(runner, snapshot);
  if (!origin)
    co_return std::unexpected(origin.error());
  const auto expiry = origin->find(kZfsLeaseExpiresProperty);
  // The expiry must be set on the snapshot itself. An inherited one comes from a parent dataset
  // and could change with it, so it is refused rather than copied.
  if (expiry == origin->end() || !expiry->second.is_local())
    co_return std::unexpected(qv_base::ErrorChain("refusing ZFS clone replay from " + snapshot +
                                                  ": origin lease expiry is not locally set"));
  // Text that is no unsigned 64-bit decimal number, and the number 0, are both refused, so a clone
  // never takes over an expiry of zero.
  const auto value = qv_base::parse_unsigned_decimal<std::uint64_t>(expiry->second.value);
  if (!value || *value == 0)
    co_return std::unexpected(qv_base::ErrorChain("refusing ZFS clone replay from " + snapshot +
                                                  ": origin lease expiry is invalid"));
  // Only the expiry is replaced. If the request says 500 and the snapshot stores 300, the clone is
  // created with 300 and the rest of the request's identity.
  types::ZfsResourceIdentity inherited = identity;
  inherited.lease_expires_epoch = *value;
  co_return zfs_dataset_identity_properties(inherited);
}

}  // namespace

// The mountpoint follows the identity settings as one more "-o", and zfs expects the snapshot
// before the new name: clone -o a=1 -o mountpoint=/m/c tank/ws@s tank/c.
std::vector<std::string> zfs_clone_create_args(std::string_view snapshot, std::string_view clone,
                                               std::string_view mountpoint_setting,
                                               std::span<const std::string> settings) {
  std::vector<std::string> args{"clone"};
  for (const std::string& setting : settings) {
    args.emplace_back("-o");
    args.push_back(setting);
  }
  args.emplace_back("-o");
  args.emplace_back(mountpoint_setting);
  args.emplace_back(snapshot);
  args.emplace_back(clone);
  return args;
}

asio::awaitable<types::Response> handle_zfs_clone_owned(const ZfsContext& zfs, std::string snapshot,
                                                        std::string clone,
                                                        types::ZfsResourceIdentity identity) {
  co_return co_await handle_zfs_clone_inner(zfs, std::move(snapshot), std::move(clone),
                                            std::move(identity));
}

asio::awaitable<types::Response> handle_zfs_clone_inner(const ZfsContext& zfs, std::string snapshot,
                                                        std::string clone,
                                                        types::ZfsResourceIdentity identity) {
  QV_DEBUG(log_targets::kOperations, "Creating ZFS clone", {"operation", "zfs_clone"},
           {"snapshot", snapshot}, {"clone", clone});
  // A clone is a file system: only an ephemeral workspace.
  auto requested = zfs_dataset_identity_properties(identity);
  if (!requested)
    co_return types::error_reply(requested.error());
  const CommandRunner& runner = zfs.runner;
  if (!co_await zfs_snapshot_exists(runner, snapshot)) {
    QV_DEBUG(log_targets::kOperations, "Snapshot does not exist; returning error",
             {"operation", "zfs_clone"}, {"snapshot", snapshot});
    co_return types::error_reply("ZFS snapshot " + snapshot + " does not exist");
  }

  // The clone existed before this request, so every failure on this path is a plain refusal: the
  // clone is neither destroyed nor changed before it has passed both checks.
  if (co_await zfs_dataset_exists(runner, clone)) {
    const auto matches = co_await zfs_resource_matches_stable_identity(runner, clone, identity);
    if (!matches)
      co_return types::error_reply(matches.error());
    if (!*matches)
      co_return types::error_reply("refusing to adopt existing ZFS clone " + clone +
                                   ": QV identity does not match");
    // A matching identity does not show which snapshot the clone came from. Without this check, a
    // repeat that names another snapshot would be given the wrong contents.
    const auto origin = co_await read_zfs_origin(runner, clone);
    if (!origin)
      co_return types::error_reply(origin.error());
    if (*origin != snapshot)
      co_return types::error_reply("refusing to adopt existing ZFS clone " + clone + ": origin " +
                                   *origin + " does not match " + snapshot);
    co_return co_await usable_clone_response(zfs, clone);
  }

  // Settled before the staging directory is made, so a refusal over the snapshot's expiry leaves
  // nothing to clean up.
  const auto settings = co_await clone_settings(runner, snapshot, identity, *std::move(requested));
  if (!settings)
    co_return types::error_reply(settings.error());

  // The directory has to exist before the clone, because its path is passed as the mountpoint in
  // the create command. This way the clone is not first mounted at a place inherited from its
  // parent.
  auto staging = prepare_created_temporary_zfs_mountpoint_in(runner.host(), zfs.mount_root, clone);
  if (!staging)
    co_return types::error_reply(
        "refusing to create ZFS clone " + clone +
        " without an exclusive protected mountpoint: " + staging.error().with_causes());
  const fs::path staging_path = staging->path();
  std::vector<std::string> create =
      zfs_clone_create_args(snapshot, clone, mountpoint_setting(staging_path), *settings);
  if (auto created = co_await runner.run_privileged_command("zfs", std::move(create)); !created) {
    QV_ERROR(log_targets::kOperations, "Failed to create ZFS clone", {"operation", "zfs_clone"},
             {"clone", clone}, {"snapshot", snapshot}, {"error", created.error().with_causes()});
    QV_DEBUG(log_targets::kOperations, "Returning error to client for clone",
             {"operation", "zfs_clone"}, {"clone", clone},
             {"error", created.error().with_causes()});
    // A failed clone command leaves no clone behind: nothing to destroy.
    co_return types::error_reply(
        allocation_error_after_staging_cleanup("Failed to create ZFS clone " + clone + " from " +
                                                   snapshot + ": " + created.error().with_causes(),
                                               *std::move(staging)));
  }

  // The command's success does not prove that the clone is mounted where it should be. From here
  // on the clone exists, so a failure needs the full cleanup and not only the removal of the
  // directory.
  auto path = co_await ensure_zfs_dataset_mounted_at(runner, zfs.mount_root, clone, staging_path);
  if (!path) {
    QV_ERROR(log_targets::kOperations, "Failed to validate or mount ZFS clone",
             {"operation", "zfs_clone"}, {"clone", clone}, {"snapshot", snapshot},
             {"error", path.error().with_causes()});
    // The request's own identity: a clone that took its origin's expiry is
    // not proven this request's and stays for a repeat to adopt.
    std::optional<CreatedTemporaryZfsMountpoint> held(*std::move(staging));
    std::string context = "ZFS clone was created without a usable authorized mountpoint";
    co_return types::error_reply(co_await zfs_allocation_error_with_cleanup(
        zfs, path.error().with_causes(), std::move(held), std::move(context), clone, identity));
  }
  QV_DEBUG(log_targets::kOperations, "Clone mounted at protected temporary mountpoint",
           {"operation", "zfs_clone"}, {"clone", clone}, {"mountpoint", *path});
  // The staging directory is let go, not removed: it is the clone's
  // mountpoint from now on.
  co_return mountpoint_reply(*path);
}

// Expects a clone whose identity and origin the caller has checked. The configured mountpoint
// decides: the expected path is mounted if needed, a value that names no directory gets a new
// staging directory, and any other path is refused.
asio::awaitable<types::Response> usable_clone_response(const ZfsContext& zfs, std::string clone) {
  const CommandRunner& runner = zfs.runner;
  // Worked out from the mount root and the clone's name alone, so a repeated request arrives at
  // the same path without anything being remembered between requests.
  const fs::path expected =
      zfs.mount_root / qv_domain_types::workspace::zfs_clone_mount_component(clone);
  const auto configured = co_await get_zfs_mountpoint(runner, clone);
  if (!configured)
    co_return types::error_reply("matching ZFS clone replay mountpoint could not be verified: " +
                                 configured.error().with_causes());
  const std::string current(qv_base::trim_unicode(*configured));

  if (same_zfs_mountpoint_path(current, expected.native())) {
    const auto path =
        co_await ensure_zfs_dataset_mounted_at(runner, zfs.mount_root, clone, expected);
    if (!path)
      co_return types::error_reply(
          "matching ZFS clone replay has an unusable protected mountpoint: " +
          path.error().with_causes());
    co_return mountpoint_reply(*path);
  }

  // Another real path means that the clone was placed elsewhere. It is reported with both paths
  // and left there, since changing the property would move a mount that may be in use.
  if (std::ranges::find(kNoOwnMountpoint, current) == kNoOwnMountpoint.end())
    co_return types::error_reply("matching ZFS clone replay has unauthorized mountpoint " +
                                 qv_base::quoted(current) + "; expected " +
                                 qv_base::quoted(qv_base::utf8_lossy(expected.native())));

  auto staging = prepare_created_temporary_zfs_mountpoint_in(runner.host(), zfs.mount_root, clone);
  if (!staging)
    co_return types::error_reply("matching ZFS clone replay could not be mounted: " +
                                 staging.error().with_causes());
  const fs::path staging_path = staging->path();
  std::vector<std::string> set{"set", mountpoint_setting(staging_path), clone};
  std::expected<std::string, qv_base::ErrorChain> path =
      std::unexpected(qv_base::ErrorChain(std::string()));
  // An existing clone can no longer be given its mountpoint at creation, so the property is set
  // first and the mount is checked after it. If setting it fails, no mount is tried.
  if (auto assigned = co_await runner.run_privileged_command("zfs", std::move(set)); !assigned)
    path = std::unexpected(assigned.error());
  else
    path = co_await ensure_zfs_dataset_mounted_at(runner, zfs.mount_root, clone, staging_path);
  // Only the staging directory is cleaned up. The clone came from an earlier request and stays, so
  // the request can be repeated.
  if (!path)
    co_return types::error_reply(
        "matching ZFS clone replay could not be mounted: " +
        std::move(*staging).error_after_cleanup(path.error().with_causes()));
  co_return mountpoint_reply(*path);
}

}  // namespace qv_fs_snapshots_daemon::operations
