#pragma once
// A started child process: its pid, its wait status once collected, and this
// process's ends of the pipes to its standard streams.
//
// Destroying a Child closes the pipe ends but neither kills nor waits for the
// process: a child that is never waited for stays a zombie. Hold it in a
// ReapOnDrop, or use kill_and_reap(), when nobody will wait for it.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <system_error>

#include "qv_base/unique_fd.hpp"

namespace qv_proc_contain {

class Child {
 public:
  Child(pid_t pid, qv_base::UniqueFd stdin_pipe, qv_base::UniqueFd stdout_pipe,
        qv_base::UniqueFd stderr_pipe) noexcept;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // The raw wait status, once a wait has collected it.
  [[nodiscard]] std::optional<int> status() const noexcept { return status_; }

  // This process's ends of the pipes; invalid when the stream was not piped
  // or has been closed or taken.
  [[nodiscard]] qv_base::UniqueFd& stdin_pipe() noexcept { return stdin_; }
  [[nodiscard]] qv_base::UniqueFd& stdout_pipe() noexcept { return stdout_; }
  [[nodiscard]] qv_base::UniqueFd& stderr_pipe() noexcept { return stderr_; }
  // Closes all pipe ends still held.
  void close_pipes() noexcept;

  // Collects the status without blocking: nullopt while the child runs.
  [[nodiscard]] std::expected<std::optional<int>, std::error_code> try_wait();
  // Closes the child's standard input (so a child reading it can finish), then
  // blocks until the child exits, retrying when a signal interrupts the wait.
  [[nodiscard]] std::expected<int, std::error_code> wait();
  // Blocks until the child exits or `deadline` passes, whichever comes first,
  // without touching the pipes: the status, or nullopt while the child still
  // runs at the deadline. Signals do not cut the wait short.
  [[nodiscard]] std::expected<std::optional<int>, std::error_code> wait_until(
      std::chrono::steady_clock::time_point deadline);

  // For a child started as the leader of its own process group: sends
  // SIGKILL to that group, then to the child itself unless its status has
  // been collected (its pid may name another process by then). Errors are
  // ignored and nothing is waited for.
  void kill_process_group() noexcept;

 private:
  pid_t pid_;
  std::optional<int> status_;
  qv_base::UniqueFd stdin_;
  qv_base::UniqueFd stdout_;
  qv_base::UniqueFd stderr_;
};

}  // namespace qv_proc_contain
