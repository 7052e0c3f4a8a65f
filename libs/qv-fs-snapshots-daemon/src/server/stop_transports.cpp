/*
 * Stops the transports through one of two routes, never both, and passes that route's result back
 * unchanged.
 */
#include "stop_transports.hpp"

namespace qv_fs_snapshots_daemon::server {

asio::awaitable<std::expected<void, qv_base::ErrorChain>> stop_quorvelfs_transports(
    DaemonState& state, const TransportShutdown& replacement) {
  if (replacement)
    co_return co_await replacement(state);
  co_return co_await state.shutdown_quorvelfs_transports();
}

}  // namespace qv_fs_snapshots_daemon::server
