#pragma once
// Serving under the shutdown signals, shared by socket and stdin mode.
//
//   auto outcome = co_await run_until_shutdown(server.run(), signals);
//   if (auto* stop = std::get_if<ShutdownRequested>(&outcome)) ...   // SIGINT or SIGTERM
//
// SIGHUP is logged and ignored while the work goes on. SIGINT or SIGTERM
// logs "Received {signal}, shutting down", cancels the work and waits for it
// to wind down, so the work must end soon after a cancellation reaches it
// (every wait of an asio operation does). When the work and a signal are
// ready together, a pseudo-random draw decides which one counts, so neither
// is favoured.

#include <asio/awaitable.hpp>

#include <string_view>
#include <variant>

#include "qv_fs_snapshots_daemon/mode_result.hpp"
#include "qv_fs_snapshots_daemon/shutdown_signals.hpp"

namespace qv_fs_snapshots_daemon {

// The work ended by itself, with its own result.
struct WorkCompleted {
  ModeResult result;
};

// SIGINT or SIGTERM arrived first; the work was cancelled.
struct ShutdownRequested {
  ShutdownSignal signal = ShutdownSignal::terminate;
};

using ShutdownOutcome = std::variant<WorkCompleted, ShutdownRequested>;

[[nodiscard]] asio::awaitable<ShutdownOutcome> run_until_shutdown(asio::awaitable<ModeResult> work,
                                                                  ShutdownSignals& signals);

// The info event "Received {signal_name}, shutting down".
void log_shutdown_signal(std::string_view signal_name);

}  // namespace qv_fs_snapshots_daemon
