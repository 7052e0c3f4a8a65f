#pragma once
// The daemon serving its Unix socket until SIGINT or SIGTERM, then shutting
// down in order (server/daemon_server.hpp).
//
//   ModeResult ended = co_await run_socket_mode(socket_path, state, signals);
//
// A server that cannot be set up ends the mode at once with that error and
// no shutdown sequence. Otherwise the result folds the run's failure (the
// accept loop has no other end than a signal) and the shutdown's:
//   "socket server shutdown: primary operation failed: {run}; cleanup failed: {shutdown}"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>

#include "qv_fs_snapshots_daemon/mode_result.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/shutdown_signals.hpp"

namespace qv_fs_snapshots_daemon {

[[nodiscard]] asio::awaitable<ModeResult> run_socket_mode(
    std::filesystem::path socket_path, std::shared_ptr<server::DaemonState> state,
    ShutdownSignals& signals, server::DaemonServerOptions options = {});

}  // namespace qv_fs_snapshots_daemon
