#include <asio/experimental/awaitable_operators.hpp>

#include <string>
#include <vector>

#include "../joined.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/quorvelfs_fuse_manager.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/quorvelfs_interpose_manager.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"

namespace qv_fs_snapshots_daemon::server {

asio::awaitable<std::expected<void, qv_base::ErrorChain>>
DaemonState::shutdown_quorvelfs_transports() const {
  using namespace asio::experimental::awaitable_operators;
  // Each unmount may wait for its supervisor up to its manager's limit; run
  // side by side, the shutdown lasts as long as the slower one, not the sum.
  const auto [fuse, interpose] =
      co_await (fuse_manager_->unmount() && interpose_manager_->unmount());
  std::vector<std::string> failures;
  if (!fuse)
    failures.push_back("failed to unmount QuorvelFS FUSE: " + fuse.error().display());
  if (!interpose)
    failures.push_back("failed to unmount QuorvelFS interpose: " + interpose.error().display());
  if (failures.empty())
    co_return std::expected<void, qv_base::ErrorChain>{};
  co_return std::unexpected(joined(failures, "; "));
}

}  // namespace qv_fs_snapshots_daemon::server
