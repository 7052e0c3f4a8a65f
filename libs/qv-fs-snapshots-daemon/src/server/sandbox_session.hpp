#pragma once
// The background task of a started sandboxed child: with a session socket,
// the relay (session_relay) plus an inactivity watcher that kills a child
// nobody heard from for the time-out; without one, a plain waiter, and the
// child's output logged (child_output_log). Either way the child is reaped,
// its session unregistered and its end logged.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_watch_timing.hpp"
#include "qv_fs_snapshots_daemon/server/trampoline_log.hpp"
#include "qv_fs_snapshots_daemon/session_relay.hpp"
#include "qv_platform/connect_as.hpp"

namespace qv_fs_snapshots_daemon::server {

struct StartedSandboxChild {
  pid_t pid = 0;  // a child of this process, not yet reaped
  session_relay::ChildIo io = session_relay::PipeIo{};
  bool has_session = false;    // the session socket bytes were not empty
  std::string session_socket;  // empty when they were not UTF-8
  // Whose rights the session socket is connected with; none: the daemon's.
  std::optional<qv_platform::ConnectIdentity> connect_as;
  std::shared_ptr<const TrampolineLog> log;
  std::chrono::steady_clock::time_point started;
  std::uint64_t timeout_secs = 0;
  ActiveSessionsHandle sessions;
};

// Runs until the child is reaped and its end reported. Never fails.
[[nodiscard]] asio::awaitable<void> run_sandbox_session(StartedSandboxChild child,
                                                        SandboxWatchTiming timing);

}  // namespace qv_fs_snapshots_daemon::server
