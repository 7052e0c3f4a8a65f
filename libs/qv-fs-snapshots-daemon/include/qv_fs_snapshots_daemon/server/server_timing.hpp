#pragma once
// The waits of the socket server's accept loop and shutdown sequence. The
// defaults are the daemon's; tests shrink them or watch the pauses.

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace qv_fs_snapshots_daemon::server {

// Waits `duration` on the calling task's executor and ends early, like any
// wait, when that task is cancelled.
using AsyncPause = std::function<asio::awaitable<void>(std::chrono::nanoseconds duration)>;

struct ServerTiming {
  // For the client tasks to finish once the shutdown token fired.
  std::chrono::nanoseconds first_drain = std::chrono::seconds(2);
  // For sandboxed and elevated sessions to end before they are killed.
  std::chrono::nanoseconds session_grace = std::chrono::seconds(30);
  // For client tasks still busy after the sessions stopped, before the abort.
  std::chrono::nanoseconds second_drain = std::chrono::seconds(2);
  // For aborted client tasks to wind down.
  std::chrono::nanoseconds abort_drain = std::chrono::seconds(1);
  // Between a failed accept and the next attempt: a listener that keeps
  // failing (no descriptor left) would otherwise spin and flood the log.
  std::chrono::nanoseconds accept_error_pause = std::chrono::milliseconds(100);
  // Between two tries of the closes no thread could be started for, while
  // any wait: an idle daemon has no other turn to try them.
  std::chrono::nanoseconds held_close_retry = std::chrono::seconds(1);
  // How the accept loop waits out accept_error_pause and held_close_retry;
  // none: a timer.
  AsyncPause pause = {};
};

}  // namespace qv_fs_snapshots_daemon::server
