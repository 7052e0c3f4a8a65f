#pragma once
// One parent process drives the daemon through a pipe: length-prefixed SSZ
// requests on standard input, one length-prefixed SSZ reply per request on
// standard output, strictly in order (the daemon frame: a 4-byte big-endian
// body length, then the body).
//
//   ModeResult ended = co_await run_stdin_mode(state, signals);
//
// End of input before or inside a length prefix ends the mode normally; end
// of input inside a body ("stdin closed before the complete frame was
// read"), a body above 16 MiB, a body that is no request ("SSZ decode
// error: …", no reply for it) and a failed write end it with that error. A
// request that fails is still answered, with an error reply. SIGINT or
// SIGTERM ends it wherever it is; a request then in progress runs to its end
// without a reply.
//
// Every ending runs the same sequence: the shutting-down flag, the mode's
// active sessions (up to `session_grace`, then killed), the file-system host
// transports. Failures are folded into one error:
//   "stdin daemon shutdown: primary operation failed: {loop error}; cleanup
//    failed: stdin active-session and QuorvelFS transport cleanup: primary
//    operation failed: {session error}; cleanup failed: {transport error}"
//
// Standard input becomes non-blocking for every process that shares it.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "qv_fs_snapshots_daemon/mode_result.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/shutdown_signals.hpp"

namespace qv_fs_snapshots_daemon {

struct StdinModeOptions {
  int input_fd = 0;   // duplicated, never closed
  int output_fd = 1;  // written with blocking writes, never closed
  // For the mode's sandboxed and elevated sessions to end before they are
  // killed.
  std::chrono::nanoseconds session_grace = std::chrono::seconds(30);
  // The registry handed to every request; none: a fresh, empty one.
  server::ActiveSessionsHandle active_sessions = nullptr;
  // None: DaemonState::shutdown_quorvelfs_transports.
  server::TransportShutdown stop_transports = {};
};

[[nodiscard]] asio::awaitable<ModeResult> run_stdin_mode(std::shared_ptr<server::DaemonState> state,
                                                         ShutdownSignals& signals,
                                                         StdinModeOptions options = {});

}  // namespace qv_fs_snapshots_daemon
