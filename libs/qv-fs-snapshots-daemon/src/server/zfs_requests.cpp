// The owned and exact ZFS requests, once their names passed the
// dispatcher's checks: each waits for the ZFS operation lock and holds it
// until its reply is ready.
//
// A requester other than root acts only on what its own account owns
// (zfs_owner_account.hpp): the owner a request names is stamped on what it
// makes or proved on what it releases, so it must be the requester's; an
// existing resource the request acts on beyond that (a snapshot's source, a
// clone's origin, a new dataset's parent) must carry the requester's label
// already. The named owner is checked before the request waits for the
// lock, the labels under it.

#include <string_view>
#include <utility>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/zfs_allocation.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_clone.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_lease_renewal.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_owner_account.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_release.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace request = types::request;

using operations::ZfsOwnerLabel;

// The dispatcher has checked that the name is valid UTF-8.
std::string name_of(const types::ByteString& bytes) {
  return {bytes.begin(), bytes.end()};
}

// An owner a request names, and the resource it names it for.
struct NamedOwner {
  std::string target = {};
  const types::ByteString* owner = nullptr;
};
// An existing resource a request acts on without naming its owner.
struct LabelledTarget {
  std::string target = {};
  ZfsOwnerLabel label = ZfsOwnerLabel::required;
};
struct OwnerClaims {
  std::vector<NamedOwner> named = {};
  std::vector<LabelledTarget> labelled = {};
};

// The parent of a dataset to be created (the child rule gave it a "/").
std::string parent_of(const std::string& dataset) {
  return dataset.substr(0, dataset.rfind('/'));
}

OwnerClaims owner_claims(const types::Request& request) {
  switch (request.index()) {
    case request::SnapshotZfsOwned::ssz_selector: {
      const auto& [source, snapshot, identity] = std::get<request::SnapshotZfsOwned>(request).value;
      return {.named = {{name_of(snapshot), &identity.owner}},
              .labelled = {{name_of(source), ZfsOwnerLabel::required}}};
    }
    case request::CloneZfsOwned::ssz_selector: {
      const auto& [snapshot, clone, identity] = std::get<request::CloneZfsOwned>(request).value;
      return {.named = {{name_of(clone), &identity.owner}},
              .labelled = {{name_of(snapshot), ZfsOwnerLabel::required}}};
    }
    case request::CreateZfsOwned::ssz_selector: {
      const auto& [dataset, identity] = std::get<request::CreateZfsOwned>(request).value;
      return {.named = {{name_of(dataset), &identity.owner}},
              .labelled = {{parent_of(name_of(dataset)), ZfsOwnerLabel::if_labelled}}};
    }
    case request::DeleteZfsOwned::ssz_selector: {
      const auto& [target, policy] = std::get<request::DeleteZfsOwned>(request).value;
      return {.named = {{name_of(target), &policy.owner}}};
    }
    case request::UnmountZfsOwned::ssz_selector: {
      const auto& [target, policy] = std::get<request::UnmountZfsOwned>(request).value;
      return {.named = {{name_of(target), &policy.owner}}};
    }
    case request::RenewZfsLease::ssz_selector: {
      const auto& renewal = std::get<request::RenewZfsLease>(request).value;
      if (renewal.targets.empty())
        return {};
      return {.named = {{name_of(renewal.targets.front()), &renewal.identity.owner}}};
    }
    case request::DeleteZfsExact::ssz_selector: {
      const auto& [target, policy] = std::get<request::DeleteZfsExact>(request).value;
      return {.named = {{name_of(target), &policy.owner}}};
    }
    case request::UnmountZfsExact::ssz_selector: {
      const auto& [target, policy] = std::get<request::UnmountZfsExact>(request).value;
      return {.named = {{name_of(target), &policy.owner}}};
    }
    case request::ConfirmZfsAbsentExact::ssz_selector: {
      const auto& [target, policy] = std::get<request::ConfirmZfsAbsentExact>(request).value;
      return {.named = {{name_of(target), &policy.owner}}};
    }
    default:
      std::unreachable();
  }
}

}  // namespace

asio::awaitable<types::Response> DaemonState::answer_under_zfs_lock(
    const types::Request& request, std::optional<PeerCredentials> peer_credentials) const {
  const std::optional<operations::ZfsAccount> account =
      operations::zfs_requester_account(peer_credentials.value_or(daemon_identity()).effective_uid);
  const OwnerClaims claims = account ? owner_claims(request) : OwnerClaims{};
  for (const NamedOwner& named : claims.named) {
    if (auto allowed = operations::require_zfs_owner_named(*account, named.target, *named.owner);
        !allowed)
      co_return types::error_reply(allowed.error());
  }
  const ZfsOperationLock::Hold hold = co_await zfs_operation_lock_.acquire();
  for (const LabelledTarget& labelled : claims.labelled) {
    if (auto allowed = co_await operations::require_zfs_owner_label(
            options_.runner, labelled.target, *account, labelled.label);
        !allowed)
      co_return types::error_reply(allowed.error());
  }
  switch (request.index()) {
    case request::SnapshotZfsOwned::ssz_selector: {
      const auto& [source, snapshot, identity] = std::get<request::SnapshotZfsOwned>(request).value;
      co_return co_await operations::handle_zfs_snapshot_owned(zfs_, name_of(source),
                                                               name_of(snapshot), identity);
    }
    case request::CloneZfsOwned::ssz_selector: {
      const auto& [snapshot, clone, identity] = std::get<request::CloneZfsOwned>(request).value;
      co_return co_await operations::handle_zfs_clone_owned(zfs_, name_of(snapshot), name_of(clone),
                                                            identity);
    }
    case request::DeleteZfsOwned::ssz_selector: {
      const auto& [target, policy] = std::get<request::DeleteZfsOwned>(request).value;
      co_return co_await operations::handle_zfs_delete_owned(zfs_, name_of(target), policy);
    }
    case request::UnmountZfsOwned::ssz_selector: {
      const auto& [target, policy] = std::get<request::UnmountZfsOwned>(request).value;
      co_return co_await operations::handle_zfs_unmount_owned(zfs_, name_of(target), policy);
    }
    case request::CreateZfsOwned::ssz_selector: {
      const auto& [dataset, identity] = std::get<request::CreateZfsOwned>(request).value;
      co_return co_await operations::handle_zfs_create_owned(zfs_, name_of(dataset), identity,
                                                             peer_credentials);
    }
    case request::RenewZfsLease::ssz_selector:
      co_return co_await operations::handle_zfs_renew_lease(
          zfs_, std::get<request::RenewZfsLease>(request).value);
    case request::DeleteZfsExact::ssz_selector: {
      const auto& [target, policy] = std::get<request::DeleteZfsExact>(request).value;
      co_return co_await operations::handle_zfs_delete_exact(zfs_, name_of(target), policy);
    }
    case request::UnmountZfsExact::ssz_selector: {
      const auto& [target, policy] = std::get<request::UnmountZfsExact>(request).value;
      co_return co_await operations::handle_zfs_unmount_exact(zfs_, name_of(target), policy);
    }
    case request::ConfirmZfsAbsentExact::ssz_selector: {
      const auto& [target, policy] = std::get<request::ConfirmZfsAbsentExact>(request).value;
      co_return co_await operations::handle_zfs_confirm_absent_exact(zfs_, name_of(target), policy);
    }
    default:
      std::unreachable();
  }
}

}  // namespace qv_fs_snapshots_daemon::server
