/*
 * Moves the stored lease expiry of one or two ZFS resources to a later time. The handler checks
 * the request, then the stored identity and expiry of each target, then, for a pair, that the
 * dataset was cloned from the snapshot. Writing starts after these checks have passed for the
 * whole request, and a refusal at any point becomes an error reply.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_lease_renewal.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qv_base/decimal.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// Whole seconds since the epoch; 0 for a clock set before it.
std::uint64_t epoch_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The stored expiry may be moved to `renewed`: locally set, a well-formed
// non-zero number, and not later than `renewed`.
bool may_move_stored_expiry(const ZfsIdentityMap& stored, std::uint64_t renewed) {
  const auto found = stored.find(kZfsLeaseExpiresProperty);
  if (found == stored.end() || !found->second.is_local())
    return false;
  const auto current = qv_base::parse_unsigned_decimal<std::uint64_t>(found->second.value);
  // An equal expiry passes, so a renewal can be repeated: with 100 as the new value, a stored 100
  // is accepted and a stored 101 refused.
  return current && *current != 0 && *current <= renewed;
}

}  // namespace

asio::awaitable<types::Response> handle_zfs_renew_lease(const ZfsContext& zfs,
                                                        types::ZfsLeaseRenewalRequest request) {
  const CommandRunner& runner = zfs.runner;
  const auto& identity = request.identity;
  if (request.targets.empty() || request.targets.size() > 2)
    co_return types::error_reply("ZFS lease renewal requires one or two exact targets");
  // Owner, branch, lease id, a non-zero new expiry and the lifecycle.
  const auto settings = zfs_identity_properties(identity);
  // The settings are built for the validation that comes with them; the write further down sends
  // the expiry alone.
  if (!settings)
    co_return types::error_reply(settings.error());
  if (qv_ssz::as_text(identity.lifecycle) != types::kEphemeralWorkspaceLifecycle)
    co_return types::error_reply("only ephemeral ZFS workspace leases may be renewed");
  const std::uint64_t renewed = identity.lease_expires_epoch;
  // The current second does not count as future: at 1000, a new expiry of 1000 is refused and 1001
  // accepted.
  if (renewed <= epoch_seconds(zfs.clock.wall_now()))
    co_return types::error_reply("new ZFS lease expiry must be in the future");

  // Grows as targets pass, so it serves both the duplicate test and the final writes.
  std::vector<std::string> targets;
  for (const types::ByteString& bytes : request.targets) {
    const std::string_view target = qv_ssz::as_text(bytes);
    if (target.empty() || !qv_base::is_valid_utf8(target))
      co_return types::error_reply("invalid ZFS lease target");
    if (std::ranges::find(targets, target) != targets.end())
      co_return types::error_reply("duplicate ZFS lease target");
    std::string name(target);
    const auto matches = co_await zfs_resource_matches_stable_identity(runner, name, identity);
    if (!matches)
      co_return types::error_reply(matches.error());
    if (!*matches)
      co_return types::error_reply("refusing to renew ZFS target " + name +
                                   ": stable identity does not match");
    // Read again because the identity check returns a bool and not the expiry it saw.
    const auto stored = co_await read_zfs_identity(runner, name);
    if (!stored)
      co_return types::error_reply(stored.error());
    if (!may_move_stored_expiry(*stored, renewed))
      co_return types::error_reply("refusing to shorten or replace invalid ZFS lease on " + name);
    targets.push_back(std::move(name));
  }

  // A single target skips this step. A pair must be one dataset and one snapshot, in either role
  // the classifier finds, and the dataset's origin must be that very snapshot.
  if (targets.size() == 2) {
    const types::RenewalTargets pair = types::classify_renewal_targets(request.targets);
    if (!pair.dataset || !pair.snapshot)
      co_return types::error_reply("ZFS renewal pair must be clone plus origin");
    std::string clone(qv_ssz::as_text(*pair.dataset));
    const auto origin = co_await read_zfs_origin(runner, clone);
    if (!origin)
      co_return types::error_reply(origin.error());
    if (*origin != qv_ssz::as_text(*pair.snapshot))
      co_return types::error_reply("ZFS renewal closure origin mismatch");
  }

  const std::string expiry_setting =
      std::string(kZfsLeaseExpiresProperty).append("=").append(std::to_string(renewed));
  // Writes stop at the first failure and earlier ones are not rolled back. The same request can
  // then be sent again while its expiry is still ahead, because a target already moved to that
  // value passes the check.
  for (const std::string& target : targets) {
    std::vector<std::string> set{"set", expiry_setting, target};
    if (auto written = co_await runner.run_privileged_command("zfs", std::move(set)); !written)
      co_return types::error_reply("failed to renew ZFS lease for " + target + ": " +
                                   written.error().with_causes());
  }
  co_return types::success_reply();
}

}  // namespace qv_fs_snapshots_daemon::operations
