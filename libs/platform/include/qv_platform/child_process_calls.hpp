#pragma once
// The host calls that watch, signal, reap and feed a child process: one
// wrapper per call, each answering a value or the error number of the call.
// Interrupted calls are retried; nothing else is interpreted.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform::child_process {

// A descriptor naming the process itself rather than its number: readable
// once it ends, and a signal sent through it after the process was reaped
// fails with ESRCH instead of reaching whoever reused the pid. Invalid where
// none can be opened (an old kernel, the descriptor limit).
[[nodiscard]] qv_base::UniqueFd open_pidfd(pid_t pid) noexcept;

std::expected<void, std::error_code> signal_through_pidfd(int pidfd, int signal) noexcept;

// kill(2): a negative `pid` names a process group.
std::expected<void, std::error_code> signal_pid(pid_t pid, int signal) noexcept;

// The raw wait status if the child has ended (it is then reaped), nullopt
// while it runs.
[[nodiscard]] std::expected<std::optional<int>, std::error_code> reap_if_ended(pid_t pid) noexcept;

// Blocks until the child ends and reaps it: its raw wait status.
[[nodiscard]] std::expected<int, std::error_code> reap(pid_t pid) noexcept;

// Waits until `fd` is readable or `timeout` passes (nullopt waits without
// bound). A signal counts as a wake-up: callers check their condition again.
std::expected<void, std::error_code> wait_readable(
    int fd, std::optional<std::chrono::nanoseconds> timeout) noexcept;

// One write(2) of `bytes` to `fd`: the count accepted, or the error. A pipe
// whose reading end is closed fails with EPIPE and the SIGPIPE it raises is
// consumed here, so a child that stopped reading cannot end this process.
[[nodiscard]] std::expected<std::size_t, std::error_code> write_some_without_sigpipe(
    int fd, std::span<const std::uint8_t> bytes) noexcept;

// All of `bytes`, one write_some_without_sigpipe after another; a write
// that takes nothing fails with EIO.
[[nodiscard]] std::expected<void, std::error_code> write_all_without_sigpipe(
    int fd, std::span<const std::uint8_t> bytes) noexcept;

struct TerminalSize {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};

// Sets the window size of the terminal behind `fd` (TIOCSWINSZ); the
// foreground process group is sent SIGWINCH by the kernel.
std::expected<void, std::error_code> set_terminal_size(int fd, TerminalSize size) noexcept;

// A close-on-exec copy of `fd` (F_DUPFD_CLOEXEC).
[[nodiscard]] std::expected<qv_base::UniqueFd, std::error_code> duplicate(int fd) noexcept;

using PipeEnds = qv_platform::PipeEnds;

// A new pipe, both ends close-on-exec.
[[nodiscard]] std::expected<PipeEnds, std::error_code> open_pipe() noexcept;

struct PseudoTerminal {
  qv_base::UniqueFd master;
  qv_base::UniqueFd slave;
};

// A new pseudo-terminal pair (openpty: default settings, no window size),
// both sides close-on-exec.
[[nodiscard]] std::expected<PseudoTerminal, std::error_code> open_pseudo_terminal() noexcept;

}  // namespace qv_platform::child_process
