#pragma once
// The transport step of both modes' shutdown: the caller's replacement when
// it gave one, else the daemon state's own.

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"

namespace qv_fs_snapshots_daemon::server {

[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> stop_quorvelfs_transports(
    DaemonState& state, const TransportShutdown& replacement);

}  // namespace qv_fs_snapshots_daemon::server
