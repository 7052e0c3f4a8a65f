// The owned and exact ZFS requests, once their names passed the
// dispatcher's checks: each waits for the ZFS operation lock and holds it
// until its reply is ready.

#include <utility>

#include "qv_fs_snapshots_daemon/operations/zfs_allocation.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_clone.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_lease_renewal.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_release.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace request = types::request;

// The dispatcher has checked that the name is valid UTF-8.
std::string name_of(const types::ByteString& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace

asio::awaitable<types::Response> DaemonState::answer_under_zfs_lock(
    const types::Request& request, std::optional<PeerCredentials> peer_credentials) const {
  const ZfsOperationLock::Hold hold = co_await zfs_operation_lock_.acquire();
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
