/*
 * Runs the daemon's socket server until it finishes or a shutdown signal arrives, then shuts it
 * down. Creation comes first, and its failure is returned at once; after that, both ways of ending
 * pass through the same shutdown step. The outcome of serving and the outcome of cleanup are kept
 * apart until the end, where they are combined into one result.
 */
#include "qv_fs_snapshots_daemon/socket_mode.hpp"

#include <asio/this_coro.hpp>

#include <optional>
#include <string>
#include <variant>

#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/run_until_shutdown.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon {
namespace {}  // namespace

asio::awaitable<ModeResult> run_socket_mode(std::filesystem::path socket_path,
                                            std::shared_ptr<server::DaemonState> state,
                                            ShutdownSignals& signals,
                                            server::DaemonServerOptions options) {
  QV_DEBUG(log_targets::kDaemon, "Initializing daemon server", {"operation", "server_init"},
           {"socket_path", socket_path.string()});
  // The path is passed without a move because the log line after creation still reads it.
  auto server = server::DaemonServer::create(co_await asio::this_coro::executor, socket_path,
                                             std::move(state), std::move(options));
  if (!server)
    co_return std::unexpected(server.error());
  QV_DEBUG(log_targets::kDaemon, "Daemon server created successfully",
           {"operation", "server_created"}, {"socket_path", socket_path.string()});
  QV_DEBUG(log_targets::kDaemon, "Entering server run loop with signal handling",
           {"operation", "server_run_loop_start"});

  // The run ends only when run_until_shutdown has cancelled it; its frame,
  // and with it the listener, is gone by then.
  asio::awaitable<ModeResult> serving = server->run();
  ShutdownOutcome outcome = co_await run_until_shutdown(std::move(serving), signals);
  // Starts out as success and is replaced only when the server ended by itself, so a stop by
  // signal counts as a successful run.
  ModeResult served;
  std::optional<ShutdownSignal> signal;
  if (auto* completed = std::get_if<WorkCompleted>(&outcome)) {
    served = std::move(completed->result);
    // A serving error is logged but does not return here, because the server must still be shut
    // down.
    if (!served) {
      QV_ERROR(log_targets::kDaemon, "Server error during execution", {"operation", "server_run"},
               {"error", served.error().text()});
    }
  } else {
    signal = std::get<ShutdownRequested>(outcome).signal;
  }

  ModeResult cleaned = co_await server->shutdown();
  // Needs both a signal and a successful cleanup: a server that stopped by itself, or a shutdown
  // that failed, is not reported as graceful.
  if (signal && cleaned) {
    QV_DEBUG(log_targets::kDaemon, "Graceful shutdown completed",
             {"operation", "shutdown_completed"}, {"signal", signal_name(*signal)});
  }
  co_return combine_primary_and_cleanup("socket server shutdown", std::move(served),
                                        std::move(cleaned));
}

}  // namespace qv_fs_snapshots_daemon
