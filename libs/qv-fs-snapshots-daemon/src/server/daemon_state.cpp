/*
 * Takes each request from shutdown refusal and logging through authorization and name checks to
 * the operation that answers it. process_request_owned times the work and calls
 * dispatch_request_owned, which keeps passed descriptors only for sandbox launches and elevated
 * runs and sends other requests to answer. There, Btrfs paths are resolved off the event loop
 * before their operation starts, while owned, lease and exact ZFS requests have their names
 * checked and then continue under the ZFS lock. The options, path lookup lanes, mount managers and
 * optional deletion journal are set up in the constructor and shared by later requests.
 */
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <functional>
#include <span>
#include <vector>

#include "../elapsed.hpp"
#include "log_targets.hpp"
#include "loggable_request.hpp"
#include "off_loop_lookup.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/quorvelfs_fuse_manager.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/held_repository.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/quorvelfs_interpose_manager.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_places.hpp"
#include "qv_fs_snapshots_daemon/operations/btrfs.hpp"
#include "qv_fs_snapshots_daemon/operations/cut_short_deletions.hpp"
#include "qv_fs_snapshots_daemon/operations/fuse_requests.hpp"
#include "qv_fs_snapshots_daemon/operations/wedge_recovery.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_primitives.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_stdio.hpp"
#include "qv_ssz/debug.hpp"
#include "qv_trace/trace.hpp"
#include "readable_repository.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using types::ByteString;
using types::Request;
using types::Response;
namespace request = types::request;

// One ZFS name a request carries and how it is checked.
enum class ZfsRule : std::uint8_t {
  dataset,           // validate_zfs_dataset
  child_dataset,     // validate_zfs_child_dataset
  snapshot_dataset,  // validate_zfs_dataset on the part before the first "@"
};
// Borrows the bytes from the request, so the request must stay alive and unmoved until the check
// has returned. The label selects strict decoding; the rule applies to the decoded text and not to
// the raw bytes.
struct ZfsTarget {
  const ByteString* bytes = nullptr;
  std::string_view strict_label = {};  // empty: decoded lossily
  ZfsRule rule = ZfsRule::dataset;
};

// Whether every name of a request is decoded before the first is checked
// (owned requests), or each is decoded and checked in turn (lease renewal).
enum class CheckOrder : std::uint8_t { decode_all_first, one_by_one };

// Maps a rule to the allowlist check in the state. For snapshot_dataset, "tank/home@daily" is
// checked as "tank/home"; a name with no "@" is checked whole, because find then returns npos and
// substr takes everything.
CheckResult check_one(const DaemonState& state, std::string_view name, ZfsRule rule) {
  switch (rule) {
    case ZfsRule::dataset:
      return state.validate_zfs_dataset(name);
    case ZfsRule::child_dataset:
      return state.validate_zfs_child_dataset(name);
    case ZfsRule::snapshot_dataset:
      return state.validate_zfs_dataset(name.substr(0, name.find('@')));
  }
  // Reached only if the enum holds a value outside the three above, which would be undefined
  // behaviour: a new ZfsRule needs its own case here.
  std::unreachable();
}

// Only the strict branch can fail. The lossy one yields text for whatever bytes came, so a caller
// that leaves the label empty sees no decoding error.
std::expected<std::string, qv_base::ErrorChain> decode(const ZfsTarget& target) {
  if (target.strict_label.empty())
    return types::lossy_text(*target.bytes);
  return decode_zfs_wire_target(*target.bytes, target.strict_label);
}

// Returns the first failure, and the order decides which failure that is. Take two names, the
// first not allowed and the second undecodable: decode_all_first reports the decoding error, since
// no name is checked until both are decoded, while one_by_one reports the refusal of the first and
// does not look at the second. An empty list passes.
CheckResult check_zfs_targets(const DaemonState& state, std::span<const ZfsTarget> targets,
                              CheckOrder order = CheckOrder::decode_all_first) {
  std::vector<std::string> names;
  for (const auto& target : targets) {
    auto name = decode(target);
    if (!name)
      return std::unexpected(name.error());
    if (order == CheckOrder::one_by_one) {
      if (auto checked = check_one(state, *name, target.rule); !checked)
        return checked;
    }
    // One name is pushed per target and in the same order, which lets the second pass pair
    // names[index] with targets[index].rule.
    names.push_back(*std::move(name));
  }
  if (order == CheckOrder::decode_all_first) {
    for (std::size_t index = 0; index < targets.size(); ++index) {
      if (auto checked = check_one(state, names[index], targets[index].rule); !checked)
        return checked;
    }
  }
  return {};
}

// Lets callers write the targets in braces, which std::span does not accept directly in C++20. The
// span points into the list's temporary array; that is sound because the check runs to its end
// before the caller's full expression does, and would not be if the span were stored.
CheckResult check_zfs_targets(const DaemonState& state, std::initializer_list<ZfsTarget> targets) {
  return check_zfs_targets(state, std::span(targets.begin(), targets.size()));
}

// Builds the error from the request type's own name, so a request without a handler is refused by
// name instead of being dropped.
Response not_available(const Request& request) {
  return types::error_reply(std::string(qv_ssz::alternative_name(request))
                                .append(" is not available in this daemon yet"));
}

// A request only a root peer may make; the warning names who was refused.
CheckResult root_only(const Request& request, std::string_view action,
                      const std::optional<PeerCredentials>& peer) {
  const std::string_view name = qv_ssz::alternative_name(request);
  // The decision is made on the peer credentials alone. The refusal goes back to the caller
  // unchanged, and the warning is logged here so that the callers need only turn the error into a
  // reply.
  auto allowed = authorize_root_requester({.subject = name, .action = action}, peer);
  if (!allowed) {
    QV_WARN(log_targets::kServer, "Rejected request that only root may make",
            {"operation", "root_only_request_denied"}, {"request", name},
            {"peer_uid", peer ? std::to_string(peer->effective_uid) : std::string("none")},
            {"reason", allowed.error().with_causes()});
  }
  return allowed;
}

// Tells the peer whether the allowlist accepts a name: an error reply with the reason, or a bare
// success. No ZFS command is run, so success says nothing about the dataset existing.
Response after_dataset_check(const DaemonState& state, const ByteString& dataset) {
  if (auto checked = state.validate_zfs_dataset(types::lossy_text(dataset)); !checked)
    return types::error_reply(checked.error());
  return types::success_reply();
}

}  // namespace

// The parameter is moved into options_ first and later initializers read the member, as the
// parameter is then emptied. Members are initialized in the order they are declared, whatever the
// order written here, so options_ must be declared before the others, file_system_flush_ before
// zfs_, and path_lookups_ before both managers, which share the same lanes.
DaemonState::DaemonState(DaemonOptions options)
    : options_(std::move(options)),
      file_system_flush_(options_.file_system_flush
                             ? options_.file_system_flush
                             : qv_platform::host_file_system_flush(options_.runner.host_handle())),
      zfs_{.runner = options_.runner,
           .mount_root = options_.zfs_mount_root,
           .flush = *file_system_flush_,
           .clock = *options_.clock},
      path_lookups_(PathLookupLanes::create(options_.path_lookups_per_uid)),
      fuse_manager_(fuse_manager::QuorvelFsFuseManager::with_log_level(
          options_.log_level, options_.fuse_timing, options_.runner.host_handle(), path_lookups_)),
      interpose_manager_(interpose_manager::platform::QuorvelFsInterposeManager::create(
          options_.interpose_timing, options_.runner.host_handle(), path_lookups_)) {
  // With no journal path configured, deletion_journal_ stays empty and answer hands the Btrfs
  // delete operation a null journal.
  if (options_.btrfs_deletion_journal.empty())
    return;
  auto journal =
      operations::DeletionJournal::open(options_.runner.host(), options_.btrfs_deletion_journal);
  // A journal that cannot be opened does not stop the daemon: it starts, deletions still work, and
  // only the undoing after an interruption is lost. That is why this is logged as an error and not
  // returned.
  if (!journal) {
    QV_ERROR(log_targets::kServer,
             "Btrfs deletions go unrecorded: one cut short will not be undone at the next start",
             {"error", journal.error().text()});
    return;
  }
  deletion_journal_.emplace(*std::move(journal));
  // Runs inside the constructor, so what an earlier run left half deleted is dealt with before
  // this state can take a request and record new deletions in the same journal.
  operations::undo_cut_short_deletions(*deletion_journal_);
}

// Reports the effective restrictions, then builds the state. The log lines are the only use made
// of the lists here; enforcement happens per request through the copy kept in options_.
std::shared_ptr<DaemonState> DaemonState::new_with_options(DaemonOptions options) {
  const auto& lists = options.allowlists;
  if (!lists.zfs_datasets.empty()) {
    QV_INFO(log_targets::kServer, "ZFS dataset restrictions enabled",
            {"operation", "dataset_restriction"},
            {"allowed_zfs_datasets", qv_base::quoted_list(lists.zfs_datasets)});
  }
  if (!lists.btrfs_paths.empty()) {
    QV_INFO(log_targets::kServer, "Btrfs path restrictions enabled",
            {"operation", "dataset_restriction"},
            {"allowed_btrfs_paths", qv_base::quoted_list(lists.btrfs_paths)});
  }
  // Needs all three: both lists empty and the unrestricted flag set. With one list filled, or both
  // empty and the flag unset, this warning is not logged.
  if (lists.zfs_datasets.empty() && lists.btrfs_paths.empty() && lists.unrestricted) {
    QV_WARN(log_targets::kServer,
            "Daemon running UNRESTRICTED with no allowlist: snapshot/clone/destroy operations "
            "are permitted on any dataset/path. Only safe behind a trusted socket ACL (dev mode "
            "/ explicit --unrestricted).",
            {"operation", "dataset_restriction"});
  }
  // The lists reference above points into options, which is moved from here, so nothing after this
  // line may read it.
  std::shared_ptr<DaemonState> state(new DaemonState(std::move(options)));
  QV_DEBUG(log_targets::kServer, "Daemon state initialized successfully",
           {"operation", "daemon_state_init"});
  return state;
}

// Parameters are taken by value because a coroutine may be suspended after its caller's arguments
// are gone; the coroutine frame then owns them until the reply is ready.
asio::awaitable<Response> DaemonState::process_request_owned(
    Request request, std::string session_id, ReceivedFdGuard received_fds,
    std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions) {
  // Copied before the request is moved into the dispatcher, since the log line after the await can
  // no longer ask the request for its name.
  const std::string variant(qv_ssz::alternative_name(request));
  const auto start = std::chrono::steady_clock::now();
  Response response = co_await dispatch_request_owned(std::move(request), std::move(session_id),
                                                      std::move(received_fds), peer_credentials,
                                                      std::move(active_sessions));
  // The outcome is judged by the reply type alone: an ErrorText reply counts as "error", whether
  // it stands for a refusal or a failed operation, and other replies count as "ok". The duration
  // includes time spent waiting for lookups and locks.
  QV_DEBUG(
      log_targets::kServer, "Request processed", {"component", "qv-fs-snapshots-daemon"},
      {"operation", "process_request"}, {"request", variant},
      {"duration_ms", milliseconds_since(start)},
      {"outcome", std::holds_alternative<types::response::ErrorText>(response) ? "error" : "ok"});
  co_return response;
}

// Owns the request, the session id and the descriptors for the whole exchange. The handlers below
// borrow them by reference or view, which holds because this frame stays alive while it awaits
// them.
asio::awaitable<Response> DaemonState::dispatch_request_owned(
    Request request, std::string session_id, ReceivedFdGuard received_fds,
    std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions) {
  // Handlers give children copies of the descriptors at most: every one
  // is closed before the reply is written.
  if (is_shutting_down()) {
    // Shutdown is tested once, on entry: a request already past this point is not cut short here.
    // The refusal comes before the log line, so refused requests are not reported as being
    // processed.
    received_fds.close_all();
    co_return types::error_reply("daemon is shutting down");
  }
  QV_INFO(log_targets::kServer, "Processing request", {"operation", "process_request"},
          {"request", loggable_request(request)});
  // What the request does not take is closed before it starts: a request
  // may run long, and its descriptors count against the daemon's.
  // Not a conditional expression: g++ 12 destroys the result of a co_await
  // inside one twice.
  Response response;
  if (auto* launch = std::get_if<request::LaunchQuorvelFsSandbox>(&request)) {
    // How many descriptors stay open follows from the stdio mode and the count the request states;
    // those beyond that number are closed now. This must come before the request is moved into the
    // handler, as both values are read from it.
    received_fds.keep_first(descriptors_taken(launch->value.stdio_mode, launch->value.fd_count));
    response = co_await handle_launch_quorvelfs_sandbox(
        std::move(launch->value), received_fds, peer_credentials, std::move(active_sessions));
  } else if (auto* elevated = std::get_if<request::RunElevated>(&request)) {
    received_fds.keep_first(
        descriptors_taken(elevated->value.stdio_mode, elevated->value.fd_count));
    response = co_await handle_run_elevated(std::move(elevated->value), received_fds,
                                            peer_credentials, std::move(active_sessions));
  } else {
    received_fds.close_all();
    response = co_await answer(request, session_id, peer_credentials);
  }
  received_fds.close_all();
  co_return response;
}

// Each case either returns its reply directly or, for ZFS requests that need the lock, stores its
// check in zfs_names and breaks to the shared end. The request and session id are borrowed, so the
// caller must keep both alive until the reply arrives.
asio::awaitable<Response> DaemonState::answer(
    const Request& request, std::string_view session_id,
    std::optional<PeerCredentials> peer_credentials) const {
  const auto& runner = options_.runner;
  // The names of an owned or exact ZFS request, checked before it waits for
  // the ZFS operation lock.
  CheckResult zfs_names;

  // The position of the held alternative is compared with each type's SSZ selector, so the two
  // numberings must agree. If an alternative moved without its selector, a case would call
  // std::get for a type the request does not hold, and that throws.
  switch (request.index()) {
    case request::Ping::ssz_selector:
      co_return types::success_reply();
    case request::ListZfsSnapshots::ssz_selector: {
      // The handler receives the very string that was checked, not a second decoding of the bytes,
      // so the check and the operation cannot disagree about the name.
      std::string dataset = types::lossy_text(std::get<request::ListZfsSnapshots>(request).value);
      if (auto checked = validate_zfs_dataset(dataset); !checked)
        co_return types::error_reply(checked.error());
      co_return co_await operations::handle_list_zfs_snapshots(runner, std::move(dataset));
    }
    // The older mutating ZFS requests are refused with one fixed text, before their names are even
    // decoded.
    case request::CloneZfs::ssz_selector:
    case request::SnapshotZfs::ssz_selector:
    case request::DeleteZfs::ssz_selector:
    case request::SetMountpointZfs::ssz_selector:
    case request::UnmountZfs::ssz_selector:
      co_return types::error_reply(types::kLegacyZfsMutationRefusal);
    case request::CloneBtrfs::ssz_selector:
    case request::SnapshotBtrfs::ssz_selector: {
      // Clone and snapshot carry the same kind of source and destination pair, so both share the
      // path check and differ only in the operation called afterwards.
      const auto& [source_bytes, destination_bytes] =
          request.index() == request::CloneBtrfs::ssz_selector
              ? std::get<request::CloneBtrfs>(request).value
              : std::get<request::SnapshotBtrfs>(request).value;
      // A named vector, as braces written in the call would make a temporary a coroutine argument,
      // which g++ 12 miscompiles. Order matters: index 0 comes back as the source and index 1 as
      // the destination.
      std::vector<ByteString> named{source_bytes, destination_bytes};
      auto paths = co_await checked_btrfs_paths(std::move(named), peer_credentials);
      if (!paths)
        co_return types::error_reply(paths.error());
      if (request.index() == request::CloneBtrfs::ssz_selector)
        co_return co_await operations::handle_btrfs_clone(
            runner, path_lookups_, std::move(paths->at(0)), std::move(paths->at(1)),
            peer_credentials);
      co_return co_await operations::handle_btrfs_snapshot(
          runner, path_lookups_, std::move(paths->at(0)), std::move(paths->at(1)),
          peer_credentials);
    }
    case request::DeleteBtrfs::ssz_selector: {
      std::vector<ByteString> named{std::get<request::DeleteBtrfs>(request).value};
      auto paths = co_await checked_btrfs_paths(std::move(named), peer_credentials);
      if (!paths)
        co_return types::error_reply(paths.error());
      // The journal is optional, and a null pointer tells the operation there is none. The object
      // pointed to belongs to this state, which must outlive the deletion.
      co_return co_await operations::handle_btrfs_delete(
          runner, path_lookups_, std::move(paths->at(0)), peer_credentials,
          deletion_journal_ ? &*deletion_journal_ : nullptr);
    }
    case request::QgroupShowBtrfs::ssz_selector: {
      std::vector<ByteString> named{std::get<request::QgroupShowBtrfs>(request).value};
      auto paths = co_await checked_btrfs_paths(std::move(named), peer_credentials);
      if (!paths)
        co_return types::error_reply(paths.error());
      co_return co_await operations::handle_btrfs_qgroup_show(
          runner, path_lookups_, std::move(paths->at(0)), peer_credentials);
    }
    case request::MountQuorvelFsFuse::ssz_selector:
      co_return co_await operations::handle_mount_quorvelfs_fuse(
          *fuse_manager_, runner.host_handle(), path_lookups_,
          std::get<request::MountQuorvelFsFuse>(request).value, session_id, peer_credentials);
    case request::UnmountQuorvelFsFuse::ssz_selector:
      co_return co_await operations::handle_unmount_quorvelfs_fuse(*fuse_manager_,
                                                                   peer_credentials);
    case request::StatusQuorvelFsFuse::ssz_selector:
      co_return co_await operations::handle_status_quorvelfs_fuse(*fuse_manager_);
    // A mount without hints takes the same route as one with them, passing nullopt, so
    // authorization and holding of directories are written once.
    case request::MountQuorvelFsInterpose::ssz_selector:
      co_return co_await do_mount_quorvelfs_interpose(
          std::get<request::MountQuorvelFsInterpose>(request).value, std::nullopt, session_id,
          peer_credentials);
    case request::MountQuorvelFsInterposeWithHints::ssz_selector: {
      const auto& [mount, hints] =
          std::get<request::MountQuorvelFsInterposeWithHints>(request).value;
      co_return co_await do_mount_quorvelfs_interpose(mount, hints, session_id, peer_credentials);
    }
    case request::UnmountQuorvelFsInterpose::ssz_selector: {
      // The uid comes from the peer's identity and not from the request, so the manager judges the
      // unmount by who asked for it.
      const auto unmounted =
          co_await interpose_manager_->unmount(requesting_identity(peer_credentials).effective_uid);
      if (!unmounted)
        co_return types::error_reply(unmounted.error().display());
      co_return types::success_reply();
    }
    case request::StatusQuorvelFsInterpose::ssz_selector: {
      auto status = co_await interpose_manager_->status();
      co_return types::response::InterposeStatus{std::move(status)};
    }
    case request::ZfsListSnapshot::ssz_selector: {
      std::string snapshot = types::lossy_text(std::get<request::ZfsListSnapshot>(request).value);
      // Only the part before "@" is held against the allowlist, but the full snapshot name goes on
      // to the operation.
      if (auto checked = check_one(*this, snapshot, ZfsRule::snapshot_dataset); !checked)
        co_return types::error_reply(checked.error());
      co_return co_await operations::handle_zfs_list_snapshot(runner, std::move(snapshot));
    }
    // These three requests get the same answer from the same check; they differ only in their
    // type.
    case request::ValidateZfsDataset::ssz_selector:
      co_return after_dataset_check(*this, std::get<request::ValidateZfsDataset>(request).value);
    case request::ValidateZfsOwnedProtocol::ssz_selector:
      co_return after_dataset_check(*this,
                                    std::get<request::ValidateZfsOwnedProtocol>(request).value);
    case request::ValidateZfsOwnedCreateProtocol::ssz_selector:
      co_return after_dataset_check(
          *this, std::get<request::ValidateZfsOwnedCreateProtocol>(request).value);
    // The identity that comes with the names is not looked at here. It travels on inside the
    // request to the step under the lock, as it does for a clone.
    case request::SnapshotZfsOwned::ssz_selector: {
      const auto& [source, snapshot, identity] = std::get<request::SnapshotZfsOwned>(request).value;
      zfs_names =
          check_zfs_targets(*this, {{.bytes = &source, .strict_label = "owned ZFS source"},
                                    {.bytes = &snapshot, .strict_label = "owned ZFS snapshot"}});
      break;
    }
    case request::CloneZfsOwned::ssz_selector: {
      const auto& [snapshot, clone, identity] = std::get<request::CloneZfsOwned>(request).value;
      zfs_names =
          check_zfs_targets(*this, {{.bytes = &snapshot, .strict_label = "owned ZFS snapshot"},
                                    {.bytes = &clone, .strict_label = "owned ZFS clone"}});
      break;
    }
    case request::DeleteZfsOwned::ssz_selector:
      zfs_names = check_zfs_targets(
          *this, {{.bytes = &std::get<0>(std::get<request::DeleteZfsOwned>(request).value),
                   .strict_label = "owned ZFS delete target"}});
      break;
    case request::UnmountZfsOwned::ssz_selector:
      zfs_names = check_zfs_targets(
          *this, {{.bytes = &std::get<0>(std::get<request::UnmountZfsOwned>(request).value),
                   .strict_label = "owned ZFS unmount target"}});
      break;
    // Creation uses the child rule where the other owned requests use the plain dataset rule.
    case request::CreateZfsOwned::ssz_selector:
      zfs_names = check_zfs_targets(
          *this, {{.bytes = &std::get<0>(std::get<request::CreateZfsOwned>(request).value),
                   .strict_label = "owned ZFS dataset",
                   .rule = ZfsRule::child_dataset}});
      break;
    // A lease may name several datasets. The targets point into the request's own list, and
    // checking one by one stops at the first bad name, so later ones are neither decoded nor
    // checked.
    case request::RenewZfsLease::ssz_selector: {
      std::vector<ZfsTarget> targets;
      for (const auto& target : std::get<request::RenewZfsLease>(request).value.targets)
        targets.push_back({.bytes = &target, .strict_label = "ZFS lease target"});
      zfs_names = check_zfs_targets(*this, targets, CheckOrder::one_by_one);
      break;
    }
    case request::DeleteZfsExact::ssz_selector:
      zfs_names = check_zfs_targets(
          *this, {{.bytes = &std::get<0>(std::get<request::DeleteZfsExact>(request).value),
                   .strict_label = "exact ZFS delete target"}});
      break;
    case request::UnmountZfsExact::ssz_selector:
      zfs_names = check_zfs_targets(
          *this, {{.bytes = &std::get<0>(std::get<request::UnmountZfsExact>(request).value),
                   .strict_label = "exact ZFS unmount target"}});
      break;
    case request::ConfirmZfsAbsentExact::ssz_selector:
      zfs_names = check_zfs_targets(
          *this, {{.bytes = &std::get<0>(std::get<request::ConfirmZfsAbsentExact>(request).value),
                   .strict_label = "exact ZFS absence target"}});
      break;
    case request::RegisterDecisionToken::ssz_selector:
      // Answered at once, with no await and without waiting for the ZFS operation lock.
      co_return handle_register_decision_token(
          std::get<request::RegisterDecisionToken>(request).value, peer_credentials);
    case request::ResetFskit::ssz_selector: {
      // Without force the reset acts only on a service detected broken; a
      // forced one kills system processes at will, which is root's to do.
      const bool force = std::get<request::ResetFskit>(request).value.force;
      // An unforced reset gets a default CheckResult, which counts as success, so only the forced
      // form asks who the peer is.
      if (auto allowed = force ? root_only(request, "force a reset of fskitd", peer_credentials)
                               : CheckResult{};
          !allowed)
        co_return types::error_reply(allowed.error());
      const operations::FskitReset reset = fskit_reset();
      co_return co_await operations::handle_reset_fskit(reset, force);
    }
    case request::RecoverQuorvelFsWedge::ssz_selector: {
      // Unlike a plain reset, recovery has no unforced form here and requires root each time.
      if (auto allowed = root_only(request, "recover a wedged QuorvelFS", peer_credentials);
          !allowed)
        co_return types::error_reply(allowed.error());
      const operations::FskitReset reset = fskit_reset();
      co_return co_await operations::handle_recover_quorvelfs_wedge(reset);
    }
    default:
      // Launches and elevated runs: answered by dispatch_request_owned,
      // which hands them their descriptors.
      co_return not_available(request);
  }
  // Only the cases that break arrive here, and each of them has assigned zfs_names. Its initial
  // value means success, so a new case that breaks without assigning it would reach the lock with
  // unchecked names.
  if (!zfs_names)
    co_return types::error_reply(zfs_names.error());
  co_return co_await answer_under_zfs_lock(request, peer_credentials);
}

// Turns the raw names into resolved paths in the order given, or into one error: a single refused
// name refuses the whole request, and paths already resolved are dropped.
asio::awaitable<std::expected<std::vector<operations::BtrfsPath>, qv_base::ErrorChain>>
DaemonState::checked_btrfs_paths(std::vector<ByteString> named,
                                 std::optional<PeerCredentials> peer_credentials) const {
  using Checked = std::expected<std::vector<operations::BtrfsPath>, qv_base::ErrorChain>;
  // A peer other than root, with the rights its own lookup would have.
  std::optional<PeerRights> peer;
  // Stays empty for root and for a request without peer credentials, and the test for closed
  // directories further down is then skipped.
  if (peer_credentials && peer_credentials->effective_uid != 0)
    peer = PeerRights::of(
        {.uid = peer_credentials->effective_uid, .gid = peer_credentials->effective_gid});
  // Resolving a path, and holding its allowed entry, looks names up.
  std::function<Checked()> check = [named, peer, lists = options_.allowlists,
                                    host = options_.runner.host_handle()]() -> Checked {
    std::vector<operations::BtrfsPath> paths;
    for (const ByteString& bytes : named) {
      std::string requested = types::lossy_text(bytes);
      auto resolved = lists.validate_btrfs_path(requested, *host);
      if (!resolved) {
        // Root resolved the path through directories the peer may not
        // search: whether a name there leads out of the allowed paths is
        // not the peer's to learn from the refusal. (Longer paths are
        // refused for their length alone.)
        if (peer && requested.size() < PATH_MAX && peer_lookup(requested, *peer, *host).closed)
          return std::unexpected(
              qv_base::ErrorChain(operations::unreachable_btrfs_path(requested, peer->uid())));
        return std::unexpected(resolved.error());
      }
      // Must run before the next statement, which moves both strings it reads. The held entry is
      // stored beside the path, so the operation receives the two together.
      auto allowed = lists.hold_btrfs_root(*resolved, requested, *host);
      paths.push_back({.requested = std::move(requested),
                       .resolved = *std::move(resolved),
                       .allowed = std::move(allowed)});
    }
    return paths;
  };
  // Two results are nested here. The outer one fails when the lookup itself could not be carried
  // out and gets its own message; the inner one carries the paths or the refusal from the check
  // and is returned as it is.
  auto checked = co_await look_up_off_loop(path_lookups_, peer_credentials, std::move(check));
  if (!checked)
    co_return std::unexpected(qv_base::ErrorChain("Btrfs paths could not be looked up: " +
                                                  checked.error().with_causes()));
  co_return *std::move(checked);
}

// Bundles the runner, service paths and timing from the options, so that a plain reset and a wedge
// recovery work with the same settings.
operations::FskitReset DaemonState::fskit_reset() const {
  return {.runner = options_.runner,
          .paths = options_.fskit_service,
          .timing = options_.fskit_reset_timing};
}

// Checks run in a fixed order: first whether the peer may launch as the requested uid and gid,
// then whether it has a session slot left. A refused uid thus takes no slot. The received
// descriptors are only borrowed, and the dispatcher closes them after this returns.
asio::awaitable<Response> DaemonState::handle_launch_quorvelfs_sandbox(
    types::MacosLaunchRequest request, const ReceivedFdGuard& received,
    std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions) const {
  if (auto allowed = authorize_sandbox_launch(request.uid, request.gid, peer_credentials);
      !allowed) {
    QV_WARN(log_targets::kServer, "Rejected sandbox launch request: uid escalation attempt",
            {"operation", "launch_quorvelfs_sandbox_denied"}, {"requested_uid", request.uid},
            {"peer_uid", peer_credentials ? std::to_string(peer_credentials->effective_uid)
                                          : std::string("none")},
            {"reason", allowed.error().with_causes()});
    co_return types::error_reply(allowed.error());
  }
  // A caller may pass no session table. One is made then, because the next call dereferences the
  // handle; a limit counted in it covers only sessions that share that table.
  if (!active_sessions)
    active_sessions = ActiveSessions::create({.host = options_.runner.host_handle()});
  auto requester = launch_requester("LaunchQuorvelFsSandbox", peer_credentials, *active_sessions);
  if (!requester) {
    QV_WARN(log_targets::kServer, "Rejected sandbox launch request: too many running sessions",
            {"operation", "launch_quorvelfs_sandbox_session_limit"}, {"requested_uid", request.uid},
            {"reason", requester.error().with_causes()});
    co_return types::error_reply(requester.error());
  }
  // The reserved slot moves along inside the requester, so from here on the launch decides how
  // long it is held.
  co_return co_await launch_quorvelfs_sandbox(
      std::move(request), received, std::move(active_sessions), *std::move(requester),
      path_lookups_, options_.sandbox_watch_timing, options_.child_start_timing);
}

// Slots are counted by the peer's effective uid, not by the uid the sandbox is to run as. A
// request without credentials counts as the daemon's own identity. With a limit of 4, a refused
// peer 1000 is told its uid and "at most 4".
std::expected<LaunchRequester, qv_base::ErrorChain> DaemonState::launch_requester(
    std::string_view subject, std::optional<PeerCredentials> peer_credentials,
    ActiveSessions& active_sessions) const {
  const PeerCredentials requester = peer_credentials.value_or(daemon_identity());
  auto slot = active_sessions.reserve(requester.effective_uid, options_.max_sessions_per_uid);
  if (!slot) {
    return std::unexpected(qv_base::ErrorChain(
        std::string(subject) + " refused: peer uid " + std::to_string(requester.effective_uid) +
        " has too many running sandbox sessions (at most " +
        std::to_string(options_.max_sessions_per_uid) + ")"));
  }
  return LaunchRequester{.identity = requester, .slot = std::move(slot)};
}

// Goes from cheap to costly: authorize, hold the repository, try to answer from the running
// session, hold the runtime directories, and only then mount. Each step returns its own error
// reply, so a later step can rely on what the earlier ones hold.
asio::awaitable<Response> DaemonState::do_mount_quorvelfs_interpose(
    types::QuorvelFsInterposeMountRequest request,
    std::optional<types::QuorvelFsInterposeMountHints> hints, std::string_view session_id,
    std::optional<PeerCredentials> peer_credentials) const {
  // Root creates, hands over and writes files for the named owner: a peer
  // may name only itself.
  if (auto allowed =
          authorize_requester_identity({.subject = "QuorvelFS interpose mount", .action = "mount"},
                                       {.uid = request.uid, .gid = request.gid}, peer_credentials);
      !allowed) {
    QV_WARN(log_targets::kServer, "Rejected interpose mount request",
            {"operation", "handle_mount_quorvelfs_interpose_denied"}, {"session_id", session_id},
            {"requested_uid", request.uid}, {"requested_gid", request.gid},
            {"reason", allowed.error().with_causes()});
    co_return types::error_reply(allowed.error());
  }
  const PeerCredentials requester = requesting_identity(peer_credentials);
  // The closure owns all it needs, with the session id copied out of its view, since it runs off
  // the loop. The held repository it returns is used from then on, so the path is not looked up by
  // name again in this function.
  std::function<std::expected<HeldRepository, Response>()> hold =
      [ask = RepositoryAsk{.repo_root = request.repo_root,
                           .owner = {.uid = request.uid, .gid = request.gid},
                           .requester = requester,
                           .session_id = std::string(session_id)},
       host = options_.runner.host_handle()] { return hold_readable_repository(ask, *host); };
  auto held = co_await look_up_off_loop(path_lookups_, peer_credentials, std::move(hold));
  // The outer failure means the lookup could not be done and is worded here. The inner one below
  // is already a finished reply and is passed on untouched.
  if (!held)
    co_return types::error_reply(
        interpose_manager::platform::InterposeError::runtime("cannot hold repository root " +
                                                             types::lossy_text(request.repo_root) +
                                                             ": " + held.error().with_causes())
            .display());
  if (!*held)
    co_return held->error();
  const HeldRepository repository = **std::move(held);
  // Captures by reference, which is fine as long as it is called only within this coroutine. It
  // gives later failures one log line and one reply text.
  const auto interpose_failure = [&](const interpose_manager::platform::InterposeError& failure) {
    const std::string error = failure.display();
    QV_DEBUG(log_targets::kServer, "Interpose mount request failed",
             {"operation", "handle_mount_quorvelfs_interpose_error"}, {"session_id", session_id},
             {"error", error});
    return types::error_reply(error);
  };
  const auto hint_paths = interpose_manager::platform::MountHintPaths::from_option(hints);
  if (!hint_paths)
    co_return interpose_failure(hint_paths.error());
  // Identifies the hints for comparison with the running session. It is read there first and moved
  // into the mount order later, so the two uses cannot be swapped.
  auto signature = interpose_manager::platform::MountHintSignature::from_paths(*hint_paths);
  // A repeated request, or one that may not replace the running session, is
  // answered before any directory it names is walked into or made.
  if (auto answered = co_await interpose_manager_->answer_from_current(
          *repository, signature, request.mount_timeout_ms, requester.effective_uid)) {
    if (!*answered)
      co_return interpose_failure(answered->error());
    co_return types::response::InterposeStatus{**std::move(answered)};
  }
  // Held now, for the session's owner: however long the mount waits for its
  // turn, it works in these very directories.
  using RuntimePlaces = std::expected<interpose_manager::platform::InterposeRuntimePlaces,
                                      interpose_manager::platform::InterposeError>;
  // The locations are chosen while the closure is being built, so that part runs here on the loop.
  // Only hold_runtime_places, which works with the file system, is left to the lookup lane.
  std::function<RuntimePlaces()> hold_places =
      [where = interpose_manager::platform::choose_runtime_locations(*hint_paths),
       owner = RequestedIdentity{.uid = request.uid, .gid = request.gid},
       host = options_.runner.host_handle()] {
        return interpose_manager::platform::hold_runtime_places(where, owner, *host);
      };
  auto held_places =
      co_await look_up_off_loop(path_lookups_, peer_credentials, std::move(hold_places));
  // A lookup that could not be carried out is wrapped as an io error, while a failure to hold the
  // places already is an InterposeError and is reported directly below.
  if (!held_places)
    co_return interpose_failure(
        interpose_manager::platform::InterposeError::io(held_places.error().with_causes()));
  RuntimePlaces places = *std::move(held_places);
  if (!places)
    co_return interpose_failure(places.error());
  // Named before the call: a braced temporary as a coroutine argument is
  // miscompiled by g++ 12.
  interpose_manager::platform::LoggingSettings logging{.log_level = options_.log_level,
                                                       .log_dir = options_.log_directory,
                                                       .log_to_file = options_.file_logging};
  // The order carries the held repository and directories themselves, not just their paths, so
  // they stay held while the mount waits. The repository is copied because the local is const;
  // places and signature are moved and must not be read afterwards.
  interpose_manager::platform::InterposeMountOrder order{
      .repository = repository,
      .runtime = *std::move(places),
      .hints = std::move(signature),
      .owner = {.uid = request.uid, .gid = request.gid},
      .mount_timeout_ms = request.mount_timeout_ms};
  // Two identities go in: the owner inside the order comes from the request, while the last
  // argument is the effective uid of whoever asked.
  auto mounted = co_await interpose_manager_->mount(std::move(order), std::move(logging),
                                                    requester.effective_uid);
  if (!mounted)
    co_return interpose_failure(mounted.error());
  QV_DEBUG(log_targets::kServer, "Interpose mount request completed successfully",
           {"operation", "handle_mount_quorvelfs_interpose_success"}, {"session_id", session_id},
           {"socket_path", types::lossy_text(mounted->socket_path)},
           {"runtime_dir", types::lossy_text(mounted->runtime_dir)}, {"state", mounted->state});
  // The status is moved out only after the log line above has read its paths and state.
  co_return types::response::InterposeStatus{*std::move(mounted)};
}

}  // namespace qv_fs_snapshots_daemon::server
