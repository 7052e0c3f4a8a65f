#pragma once
// A started file-system host as its supervisor task holds it, and the waits
// that task makes: for the host's exit, and the pauses between attempts that
// a cancellation cuts short.
//
//   HostProcess host(*std::move(child), *std::move(guard));
//   auto ended = co_await (wait_for_host_exit(host.child(), poll) || token.cancelled());
//   if (co_await wait_backoff(delay, token)) ...   // cancelled
//
// Dropping a HostProcess whose host may still run kills the host's group and
// leaves the reaping to a thread of its own, so a supervisor task destroyed
// with the runtime leaves neither a host nor a zombie behind.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <system_error>

#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_fs_snapshots_daemon/supervisor_process/process_group_guard.hpp"
#include "qv_proc_contain/child.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {

class HostProcess {
 public:
  HostProcess(qv_proc_contain::Child child, ProcessGroupGuard guard)
      : child_(std::move(child)), guard_(std::move(guard)) {}
  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&&) = delete;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  // Kills and hands off a child that nobody will wait for.
  static void abandon(qv_proc_contain::Child child);

  [[nodiscard]] qv_proc_contain::Child& child() noexcept { return child_; }
  [[nodiscard]] ProcessGroupGuard& guard() noexcept { return guard_; }
  [[nodiscard]] pid_t pid() const noexcept { return child_.pid(); }

 private:
  qv_proc_contain::Child child_;
  ProcessGroupGuard guard_;
  // A moved-from Child keeps its pid: only the holder that owns the host may
  // kill it.
  bool owns_ = true;
};

// The host's exit: its raw wait status, or the error of the exit check,
// polled every `poll`. Ends with operation_aborted when the wait itself is
// cancelled.
[[nodiscard]] asio::awaitable<std::expected<int, std::error_code>> wait_for_host_exit(
    qv_proc_contain::Child& child, std::chrono::nanoseconds poll);

// Waits `duration` on the executor's timer; nothing cuts it short.
[[nodiscard]] asio::awaitable<void> pause_for(std::chrono::nanoseconds duration);

// Pauses for `duration`: true when `token` was cancelled first (or before).
[[nodiscard]] asio::awaitable<bool> wait_backoff(std::chrono::nanoseconds duration,
                                                 server::ShutdownToken token);

}  // namespace qv_fs_snapshots_daemon::supervisor_process
