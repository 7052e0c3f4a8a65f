#pragma once
// Waiting for one child of this process and signalling it, without ever
// blocking the executor and without ever signalling a pid that was reused
// after the child was reaped.
//
// A pidfd names the process itself rather than its number: it becomes
// readable when the child ends, and a signal sent through it after the child
// was reaped fails with ESRCH instead of reaching another process. Where no
// pidfd can be opened (descriptor limit, an old kernel) the watch falls back
// to polling the child's status and to kill(2) while it is known unreaped.

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <expected>
#include <optional>
#include <system_error>

namespace qv_fs_snapshots_daemon::session_relay {

class ChildWatch {
 public:
  ChildWatch(const asio::any_io_executor& executor, pid_t pid);

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // Sends `signal` to the child process itself (not its group) unless it has
  // been reaped.
  std::error_code send_signal(int signal);

  // Waits until the child ends and reaps it: its raw wait status. Call once.
  [[nodiscard]] asio::awaitable<std::expected<int, std::error_code>> wait();

 private:
  // Reaps the child if it has ended: its raw wait status, or nullopt while it
  // runs.
  std::expected<std::optional<int>, std::error_code> try_reap();

  pid_t pid_;
  std::optional<asio::posix::stream_descriptor> pidfd_;
  bool reaped_ = false;
};

}  // namespace qv_fs_snapshots_daemon::session_relay
