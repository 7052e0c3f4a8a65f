/*
 * Creates ZFS datasets and snapshots that carry an identity in their properties, and cleans up
 * after an allocation that failed partway. A repeated request is answered from the existing
 * resource when the stored identity matches and is refused when it does not. A new resource is
 * created through the privileged zfs command; on failure the error text goes through the cleanup,
 * which adds what became of the partial resource. The cleanup asks for presence, then identity,
 * then destroys, then asks for presence again, and a mountpoint directory is removed only once the
 * resource is known to be absent.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_allocation.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "blocking_task.hpp"
#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"
#include "qv_trace/trace.hpp"
#include "zfs_replies.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// Mountpoint values that name no directory to flush.
constexpr std::array<std::string_view, 4> kNoMountpoint = {"", "-", "legacy", "none"};

// Each setting gets its own "-o" and the name comes last: "create" with the settings "a=1" and
// "b=2" for "tank/ws" gives create -o a=1 -o b=2 tank/ws.
std::vector<std::string> create_args(std::string_view subcommand, std::string_view name,
                                     std::span<const std::string> settings) {
  std::vector<std::string> args{std::string(subcommand)};
  for (const std::string& setting : settings) {
    args.emplace_back("-o");
    args.push_back(setting);
  }
  args.emplace_back(name);
  return args;
}

// Removes the protected mountpoint of a partial resource: the staging
// directory when there is one, else the directory named after a dataset
// (none is fine); a snapshot has none.
std::expected<void, qv_base::ErrorChain> remove_protected_mountpoint(
    const ZfsContext& zfs, std::optional<CreatedTemporaryZfsMountpoint>& staging,
    std::string_view target) {
  // The handle is moved out and the caller's optional emptied before the removal, so the directory
  // is given up once, whether or not the removal succeeds.
  if (staging) {
    auto held = std::move(*staging);
    staging.reset();
    return std::move(held).remove();
  }
  if (is_zfs_snapshot_target(target))
    return {};
  return remove_temporary_zfs_mountpoint(zfs.runner.host(), zfs.mount_root, target);
}

// Every expected "property=value" setting is stored on the resource, locally
// and with exactly that value.
bool holds_complete_identity(const ZfsIdentityMap& stored, std::span<const std::string> expected) {
  // The check runs one way: properties stored beyond the expected ones do not matter, but one
  // expected setting that is missing, inherited or different fails it. An inherited value says
  // something about a parent dataset, not about this resource.
  return std::ranges::all_of(expected, [&](const std::string& setting) {
    // The split is at the first "=", so a value may contain more of them: "p=a=b" is the property
    // "p" with the value "a=b".
    const std::size_t equals = setting.find('=');
    const auto found = stored.find(std::string_view(setting).substr(0, equals));
    return found != stored.end() && found->second.is_local() &&
           found->second.value == std::string_view(setting).substr(equals + 1);
  });
}

// Gives the mounted directory itself to the peer, when the peer is known.
std::expected<void, qv_base::ErrorChain> hand_to_peer(
    const CommandRunner& runner, const std::string& path,
    const std::optional<server::PeerCredentials>& peer) {
  // Without a peer the directory keeps its owner, and that counts as success.
  if (!peer)
    return {};
  return chown_mounted_directory(runner.host(), path, peer->effective_uid, peer->effective_gid);
}

}  // namespace

std::vector<std::string> zfs_dataset_create_args(std::string_view dataset,
                                                 std::span<const std::string> settings) {
  return create_args("create", dataset, settings);
}

std::vector<std::string> zfs_snapshot_create_args(std::string_view snapshot,
                                                  std::span<const std::string> settings) {
  return create_args("snapshot", snapshot, settings);
}

// Safe to repeat with the same arguments: a second call finds the dataset, checks its identity,
// assigns the ownership again and returns the same kind of mountpoint reply. Identity settings
// that cannot be built end the request before any zfs command is run.
asio::awaitable<types::Response> handle_zfs_create_owned(
    const ZfsContext& zfs, std::string dataset, types::ZfsResourceIdentity identity,
    std::optional<server::PeerCredentials> credentials) {
  QV_DEBUG(log_targets::kOperations, "Creating owned ZFS filesystem", {"operation", "zfs_create"},
           {"dataset", dataset});
  const auto settings = zfs_dataset_identity_properties(identity);
  if (!settings)
    co_return types::error_reply(settings.error());
  const CommandRunner& runner = zfs.runner;

  // The dataset was there before this call, so failures in this branch are only reported. They
  // must not reach the cleanup below, which could destroy a dataset that an earlier request made
  // and is still using.
  if (co_await zfs_dataset_exists(runner, dataset)) {
    const auto matches = co_await zfs_resource_matches_stable_identity(runner, dataset, identity);
    if (!matches)
      co_return types::error_reply(matches.error());
    if (!*matches)
      co_return types::error_reply("refusing to adopt existing ZFS dataset " + dataset +
                                   ": QV identity does not match");
    const auto path = co_await mounted_zfs_path(runner, dataset);
    if (!path)
      co_return types::error_reply("matching ZFS dataset replay is not usable: " +
                                   path.error().with_causes());
    if (auto owned = hand_to_peer(runner, *path, credentials); !owned)
      co_return types::error_reply("matching ZFS dataset replay could not assign ownership: " +
                                   owned.error().with_causes());
    co_return mountpoint_reply(*path);
  }

  // Arguments of awaited calls are named locals throughout: g++ 12
  // mishandles temporaries built inside a co_await expression.
  std::optional<CreatedTemporaryZfsMountpoint> no_staging;
  std::string failure;
  std::string context;
  std::vector<std::string> create = zfs_dataset_create_args(dataset, *settings);
  // Starts as an empty error because a default-constructed expected would hold an empty string and
  // look like a success. The second condition below overwrites it before it is read.
  std::expected<std::string, qv_base::ErrorChain> path =
      std::unexpected(qv_base::ErrorChain(std::string()));
  // The conditions run in order: create, find the mounted path, give it to the peer. The first
  // that fails sets the failure and its context and skips the rest. Only the last branch replies
  // with success, so the code after the chain can rely on both texts being set.
  if (auto created = co_await runner.run_privileged_command("zfs", std::move(create)); !created) {
    failure = created.error().with_causes();
    context = "Failed to create ZFS dataset " + dataset;
  } else if (path = co_await mounted_zfs_path(runner, dataset); !path) {
    failure = path.error().with_causes();
    context = "ZFS dataset was created but is not usable";
  } else if (auto owned = hand_to_peer(runner, *path, credentials); !owned) {
    failure = owned.error().with_causes();
    context = "ZFS dataset was created but ownership could not be assigned";
  } else {
    co_return mountpoint_reply(*path);
  }
  // The request's identity goes along because the cleanup destroys the dataset only when its
  // stored properties prove that this identity was put on it.
  co_return types::error_reply(co_await zfs_allocation_error_with_cleanup(
      zfs, std::move(failure), std::move(no_staging), std::move(context), dataset, identity));
}

asio::awaitable<types::Response> handle_zfs_snapshot_owned(const ZfsContext& zfs,
                                                           std::string source, std::string snapshot,
                                                           types::ZfsResourceIdentity identity) {
  co_return co_await handle_zfs_snapshot_inner(zfs, std::move(source), std::move(snapshot),
                                               std::move(identity));
}

asio::awaitable<types::Response> handle_zfs_snapshot_inner(const ZfsContext& zfs,
                                                           std::string source, std::string snapshot,
                                                           types::ZfsResourceIdentity identity) {
  QV_DEBUG(log_targets::kOperations, "Creating ZFS snapshot", {"operation", "zfs_snapshot"},
           {"source", source}, {"snapshot", snapshot});
  // Either lifecycle: a snapshot may be retained.
  const auto settings = zfs_identity_properties(identity);
  if (!settings)
    co_return types::error_reply(settings.error());
  const CommandRunner& runner = zfs.runner;
  // The source is checked first, so a repeat is refused when the source is gone, even if the
  // snapshot could still be found.
  if (!co_await zfs_dataset_exists(runner, source))
    co_return types::error_reply("ZFS dataset " + source + " does not exist");
  // A matching snapshot is a success as it stands. Nothing is flushed or taken again, so the
  // snapshot keeps the contents of the first request, not the source's present state.
  if (co_await zfs_snapshot_exists(runner, snapshot)) {
    const auto matches = co_await zfs_resource_matches_stable_identity(runner, snapshot, identity);
    if (!matches)
      co_return types::error_reply(matches.error());
    if (!*matches)
      co_return types::error_reply("refusing to adopt existing ZFS snapshot " + snapshot +
                                   ": QV identity does not match");
    co_return types::success_reply();
  }

  // Flushing has to come before the snapshot, so that written data still in memory is part of it.
  // The flush returns no result: when it fails, that is logged and the snapshot is taken all the
  // same.
  co_await sync_source_before_snapshot(zfs, source);
  std::vector<std::string> take = zfs_snapshot_create_args(snapshot, *settings);
  auto taken = co_await runner.run_privileged_command("zfs", std::move(take));
  if (taken)
    co_return types::success_reply();
  QV_ERROR(log_targets::kOperations, "Failed to create ZFS snapshot", {"operation", "zfs_snapshot"},
           {"snapshot", snapshot}, {"error", taken.error().with_causes()});
  // No directory was staged for a snapshot, so the cleanup gets an empty optional and has only the
  // snapshot itself to deal with.
  std::optional<CreatedTemporaryZfsMountpoint> no_staging;
  std::string context = "Failed to create ZFS snapshot " + snapshot;
  co_return types::error_reply(co_await zfs_allocation_error_with_cleanup(
      zfs, taken.error().with_causes(), std::move(no_staging), std::move(context), snapshot,
      identity));
}

// Flushes the source's own file system when its mountpoint is known, and all file systems
// otherwise. The flush calls can block, so they run as blocking tasks that this coroutine awaits.
asio::awaitable<void> sync_source_before_snapshot(const ZfsContext& zfs, std::string source) {
  qv_platform::FileSystemFlush& flush = zfs.flush;
  const std::function<void()> flush_all = [&flush] { flush.flush_all(); };
  const auto mountpoint = co_await get_zfs_mountpoint(zfs.runner, source);
  // A failed lookup is treated like a value that names no directory. With "legacy", for example,
  // the dataset may well be mounted, but the property does not say where, so only a global flush
  // is certain to cover it.
  if (!mountpoint || std::ranges::find(kNoMountpoint, *mountpoint) != kNoMountpoint.end()) {
    QV_DEBUG(log_targets::kOperations, "could not resolve mountpoint, doing global sync(2)",
             {"operation", "zfs_snapshot_sync_fallback"}, {"source", source});
    // sync(2) reports nothing; neither does a task that failed to run it.
    (void)co_await run_blocking_task(flush_all);
    co_return;
  }
  const std::string& path = *mountpoint;
  // Both references stay valid while the task runs: the path lives in this coroutine's frame,
  // which waits for the task below. Starting the task without awaiting it would leave them
  // dangling.
  std::function<std::expected<void, qv_base::ErrorChain>()> flush_mounted = [&flush, &path] {
    return flush.flush_mounted(path);
  };
  const auto flushed = co_await run_blocking_task(std::move(flush_mounted));
  // The result has two layers. The outer error means that the task itself did not complete, and
  // ends the function with a warning; the inner one is the flush's own failure, and leads to the
  // global flush.
  if (!flushed) {
    QV_WARN(log_targets::kOperations, "sync task panicked",
            {"operation", "zfs_snapshot_sync_join_failed"}, {"source", source},
            {"error", flushed.error().with_causes()});
    co_return;
  }
  if (!*flushed) {
    QV_WARN(log_targets::kOperations, "syncfs failed; falling back to global sync(2)",
            {"operation", "zfs_snapshot_sync_failed"}, {"source", source}, {"mountpoint", path},
            {"error", flushed->error().with_causes()});
    (void)co_await run_blocking_task(flush_all);
    co_return;
  }
  QV_DEBUG(log_targets::kOperations, "flushed dirty pages on source dataset",
           {"operation", "zfs_snapshot_synced"}, {"source", source}, {"mountpoint", path});
}

// Builds the final error text and reclaims what it can prove to be this request's. The text begins
// with the context and the original error, and later findings are only appended, so a cleanup
// problem never hides the first cause.
asio::awaitable<std::string> zfs_allocation_error_with_cleanup(
    const ZfsContext& zfs, std::string error, std::optional<CreatedTemporaryZfsMountpoint> staging,
    std::string context, std::string target, types::ZfsResourceIdentity identity) {
  std::string text = context.append(": ").append(error);
  // For endings that leave the resource alone: adds the reason and passes the staging directory to
  // its own cleanup. It moves both the text and the staging handle away, so it may be called once,
  // as the last step.
  const auto refused = [&](std::string_view why) {
    return allocation_error_after_staging_cleanup(text.append(why), std::move(staging));
  };

  const auto presence = co_await zfs_resource_presence(zfs.runner, target);
  if (!presence)
    co_return refused(
        "; partial ZFS resource presence could not be verified, so resource cleanup was "
        "refused: " +
        presence.error().with_causes());
  // Nothing was allocated, or it is already gone, so only the directory is left to remove. When
  // that works, the text stays as it was, without a word about cleanup.
  if (*presence == ZfsPresence::absent) {
    if (auto removed = remove_protected_mountpoint(zfs, staging, target); !removed)
      text.append("; additionally failed to remove the protected partial mountpoint: ")
          .append(removed.error().with_causes());
    co_return text;
  }

  const auto expected = zfs_identity_properties(identity);
  std::expected<ZfsIdentityMap, qv_base::ErrorChain> stored =
      std::unexpected(qv_base::ErrorChain(std::string()));
  // The stored identity is read only when there is something to compare it with. Otherwise the
  // placeholder error stays in place, and the message below reports why the expected identity
  // could not be built.
  if (expected)
    stored = co_await read_zfs_identity(zfs.runner, target);
  if (!expected || !stored)
    co_return refused(
        "; a same-name ZFS resource exists but its QV identity could not be verified, so "
        "resource cleanup was refused: " +
        (expected ? stored.error() : expected.error()).with_causes());
  // A resource of the same name may belong to another request, so the name alone does not allow a
  // destroy. If this request expects a lease expiry of 100 and the resource stores 200, the
  // resource is kept.
  if (!holds_complete_identity(*stored, *expected))
    co_return refused(
        "; a same-name ZFS resource exists but its complete local QV identity does not match "
        "this request, so resource cleanup was refused");

  // From here on the resource may still be mounted on the staging
  // directory, which is therefore let go rather than removed unless the
  // resource is proven gone.
  std::vector<std::string> destroy{"destroy", target};
  // Without -r, zfs refuses to destroy a dataset that has children or snapshots, or a snapshot
  // that has clones. Adding the option would take those dependents along.
  if (auto destroyed = co_await zfs.runner.run_privileged_command("zfs", std::move(destroy));
      !destroyed)
    co_return text.append("; additionally failed to destroy partial ZFS resource ")
        .append(target)
        .append(": ")
        .append(destroyed.error().with_causes());
  // The command's success is not taken as proof. Presence is asked again because the directory may
  // be removed only after the resource that could be mounted on it is gone.
  const auto after = co_await zfs_resource_presence(zfs.runner, target);
  if (!after)
    co_return text
        .append(
            "; partial allocation was destroyed but authoritative absence could not be "
            "confirmed: ")
        .append(after.error().with_causes());
  if (*after == ZfsPresence::present)
    co_return text.append("; exact cleanup reported success but ZFS resource ")
        .append(target)
        .append(" remains");
  if (auto removed = remove_protected_mountpoint(zfs, staging, target); !removed)
    co_return text
        .append("; partial allocation was destroyed but its protected mountpoint cleanup failed: ")
        .append(removed.error().with_causes());
  // Reached only when the destroy succeeded, absence was confirmed and the mountpoint was cleaned
  // up, so this wording tells the client that nothing remains to be reclaimed.
  co_return text.append("; partial allocation was reclaimed");
}

// Ends an allocation whose ZFS resource needs no cleanup here. Takes over the staging handle and
// lets it complete the message; without one the message comes back unchanged.
std::string allocation_error_after_staging_cleanup(
    std::string message, std::optional<CreatedTemporaryZfsMountpoint> staging) {
  if (!staging)
    return message;
  return std::move(*staging).error_after_cleanup(std::move(message));
}

}  // namespace qv_fs_snapshots_daemon::operations
