#pragma once
// Making sure that a unified daemon serves a pid file, and connecting to its
// control socket: the only way the background app reaches the daemon.
//
//   auto stream = co_await qv_server::client::ensure_daemon_running(options);
//   if (!stream) show("cannot reach the daemon: " + stream.error().with_causes());
//
// Under the daemon client lock (<pid file>.lock) the call reads the pid file
// and probes the daemon's instance lock once, then:
//  - connects to a live daemon and returns the stream;
//  - waits for a daemon that holds its instance lock but has published no
//    pid file yet, and never starts a second one beside it;
//  - removes the pid file and socket of a dead daemon and starts a new one;
//  - terminates (SIGTERM, never stronger) a daemon that holds its instance
//    lock but does not answer on its socket, or runs another payload
//    version, waits until it is gone, and starts a new one;
//  - starts a daemon, waits for its readiness byte, and retries a daemon
//    that exits before it up to five starts, with back-offs of 100, 200,
//    400 and 800 ms.
// A process is only ever signalled while some process holds the daemon's
// instance lock: a pid file may name a reused pid of another program.
// Every wait ends at the call's deadline (`timeout` from the start, on
// `clock`), except the grace periods of a termination. Failures are one
// ErrorChain whose text tells the user what went wrong.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "qv_base/error_chain.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_ipc/ipc_stream.hpp"
#include "qv_server/client/options.hpp"
#include "qv_server/client/waits.hpp"

namespace qv_server::client {

using Deadline = std::chrono::steady_clock::time_point;
using EnsureResult = std::expected<qv_ipc::IpcStream, qv_base::ErrorChain>;

// With the production spawner; QV_DAEMON_CLIENT_NO_AUTOSPAWN (any value)
// makes the call wait for a daemon instead of starting one.
asio::awaitable<EnsureResult> ensure_daemon_running(
    EnsureDaemonOptions options, qv_base::Clock& clock = qv_base::system_clock());

asio::awaitable<EnsureResult> ensure_daemon_running_inner(
    EnsureDaemonOptions options, Spawner& spawner, qv_base::Clock& clock = qv_base::system_clock());

// The daemon client lock, held until destroyed.
class DaemonClientLock {
 public:
  DaemonClientLock(qv_base::UniqueFd file, qv_base::FlockGuard guard)
      : file_(std::make_unique<qv_base::UniqueFd>(std::move(file))), guard_(std::move(guard)) {}

 private:
  // On the heap so the guard's borrowed descriptor survives moves.
  std::unique_ptr<qv_base::UniqueFd> file_;
  qv_base::FlockGuard guard_;
};

// Takes the daemon client lock beside `pid_file`, retrying every 50 ms
// while another client holds it. Errors: "failed to create daemon client
// lock directory <dir>", "failed to open daemon client lock <path>",
// "failed to lock daemon client lock <path>", "timed out waiting for daemon
// client lock <path>".
asio::awaitable<std::expected<DaemonClientLock, qv_base::ErrorChain>> acquire_daemon_spawn_lock(
    Waits& waits, std::filesystem::path pid_file, Deadline deadline);

// Whether the call may start a daemon, or only wait for one.
enum class AutoSpawn : std::uint8_t { Allowed, Disabled };

// The decision procedure, run under the client lock (or without it when
// auto-spawn is disabled).
asio::awaitable<EnsureResult> ensure_daemon_running_after_lock(const EnsureDaemonOptions& options,
                                                               Deadline deadline, Spawner& spawner,
                                                               AutoSpawn auto_spawn, Waits& waits);

// Succeeds once `pid_file` exists (looked for at least once), else "timed
// out waiting for daemon PID file at <path>".
asio::awaitable<std::expected<void, qv_base::ErrorChain>> wait_for_pid_file(
    Waits& waits, Deadline deadline, std::filesystem::path pid_file);

// Connects (at least once), retrying every 50 ms while the socket is absent
// or refuses. Errors: "failed to connect to daemon control socket <path>"
// for any other failure (a refused listener), "timed out waiting for daemon
// control socket <path> to become connectable" (the last error as cause).
asio::awaitable<EnsureResult> connect_with_retry(Waits& waits, Deadline deadline,
                                                 std::filesystem::path control_sock);

// Removes the control socket, then the pid file, unless a daemon holds the
// instance lock. Never fails.
asio::awaitable<void> cleanup_stale(Waits& waits, std::filesystem::path pid_file,
                                    std::filesystem::path control_sock);

// Sends SIGTERM to `pid` while a daemon holds the instance lock beside
// `pid_file` (never to this process), then gives it a second to go. Never
// fails.
asio::awaitable<void> terminate_unreachable_daemon(Waits& waits, std::filesystem::path pid_file,
                                                   std::uint32_t pid);

// Succeeds once `pid` no longer runs (an exited, unreaped process does not)
// and no process holds the instance lock, waiting until the deadline or 10
// seconds, whichever is earlier; else "the daemon recorded in <pid file>
// (pid <pid>) is still running and cannot be reached or replaced from here;
// refusing to start a second daemon beside it".
asio::awaitable<std::expected<void, qv_base::ErrorChain>> ensure_daemon_stopped(
    Waits& waits, Deadline deadline, std::filesystem::path pid_file, std::uint32_t pid);

// How a readiness wait ended, when it did not fail.
struct ReadinessOutcome {
  enum class Kind : std::uint8_t { Signalled, TimedOut, ExitedEarly };
  Kind kind = Kind::Signalled;
  std::chrono::nanoseconds budget{0};  // the wait's budget, for TimedOut
};

// Waits for the readiness byte in slices of at most 250 ms on the worker.
// A channel error falls back to waiting for the pid file. Errors: the pid
// file wait's, or "readiness wait task panicked".
asio::awaitable<std::expected<ReadinessOutcome, qv_base::ErrorChain>> wait_for_readiness(
    Waits& waits, qv_ipc::readiness::ReadinessWaiter waiter, Deadline deadline,
    std::filesystem::path pid_file);

}  // namespace qv_server::client
