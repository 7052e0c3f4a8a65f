#pragma once
// The daemon's listening socket: prepared and bound by `create`, served by
// `run` (one client task per connection, each running handle_client), and
// taken down by `shutdown` in a fixed, bounded order.
//
//   auto server = DaemonServer::create(executor, "/var/run/quorvel/qv-fs-snapshots-daemon", state);
//   if (!server) return server.error();          // the failing step's own error
//   ... co_await server->run() until a shutdown signal, then drop that wait ...
//   ModeResult cleaned = co_await server->shutdown();
//
// Before binding, a socket left at the path is connected to: when a daemon
// answers, construction fails with "daemon already running on {path}" and
// the socket is left to it; only a refused connection marks the file as
// stale, and only a socket is ever removed. A regular file, a directory or
// a dangling link at the path stays and the bind reports it.
//
// After binding the socket gets mode 0o660 and, best effort, the owner and
// group of its directory, so the users of that directory can connect.
//
// Each peer user holds at most `max_connections_per_uid` connections at
// once (peers without credentials share one count). One more is answered
// with the ErrorText "too many open connections from uid {uid} (at most
// {limit}); connection refused" and closed without reading its request.
//
// Each peer user's request bodies in flight together hold at most
// `body_bytes_per_uid` bytes (root's are not counted); a body past it waits,
// unread, for that user's earlier ones (body_budget.hpp).
//
// Shutdown: the shutting-down flag (new requests answer "daemon is shutting
// down"), the shutdown token (idle clients end), up to `first_drain` for
// client tasks, the active sessions (up to `session_grace`, then killed),
// then for tasks still busy `second_drain`, an abort and `abort_drain`, the
// file-system host transports, and the socket file. Every step runs; their
// failures are joined with "; " in that order.
//
// Everything runs on the executor given to `create`, one thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/mode_result.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/body_budget.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/server/server_timing.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// Stops the FUSE and interpose host transports: success, or the failures'
// text.
using TransportShutdown =
    std::function<asio::awaitable<std::expected<void, qv_base::ErrorChain>>(DaemonState& state)>;

// Enough for every request a user's tools have in flight; far below the
// descriptors the daemon has, so no user can take them all.
inline constexpr std::size_t kMaxConnectionsPerUid = 64;

struct DaemonServerOptions {
  ServerTiming timing = {};
  std::size_t max_connections_per_uid = kMaxConnectionsPerUid;
  std::size_t body_bytes_per_uid = kBodyBytesPerUid;
  // The door for the socket file, its directory and every accept.
  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls();
  // The registry handed to every client task; none: a fresh, empty one.
  ActiveSessionsHandle active_sessions = nullptr;
  // None: DaemonState::shutdown_quorvelfs_transports.
  TransportShutdown stop_transports = {};
};

class DaemonServer {
 public:
  [[nodiscard]] static std::expected<DaemonServer, qv_base::ErrorChain> create(
      const asio::any_io_executor& executor, std::filesystem::path socket_path,
      std::shared_ptr<DaemonState> state, DaemonServerOptions options = {});

  DaemonServer(DaemonServer&&) noexcept;
  DaemonServer& operator=(DaemonServer&&) noexcept;
  // Aborts every client task still running.
  ~DaemonServer();

  // Accepts until the awaiting task is cancelled, which closes the
  // listener. Fails with "Server not initialized" when the listener was
  // already taken by an earlier run.
  [[nodiscard]] asio::awaitable<ModeResult> run();

  // Collects finished client tasks until none is left (true) or `timeout`
  // passed with some still running (false). Each task that ended by an
  // exception adds "client handler task failed: {what}" to `failures`.
  [[nodiscard]] asio::awaitable<bool> drain_client_tasks(std::chrono::nanoseconds timeout,
                                                         std::vector<std::string>& failures);

  [[nodiscard]] asio::awaitable<ModeResult> shutdown();

  [[nodiscard]] const std::filesystem::path& socket_path() const noexcept;
  [[nodiscard]] const ActiveSessionsHandle& active_sessions() const noexcept;
  // Client tasks spawned and not yet collected.
  [[nodiscard]] std::size_t client_task_count() const noexcept;

 private:
  struct Impl;
  explicit DaemonServer(std::shared_ptr<Impl> impl);

  // Shared with a run in progress, which may outlive a moved-from server.
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv_fs_snapshots_daemon::server
