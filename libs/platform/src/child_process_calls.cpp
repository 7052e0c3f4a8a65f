/*
 * Wraps the system calls used to signal, wait for and exchange data with child processes,
 * reporting failures as errno in a std::error_code. The exception is open_pidfd, which drops the
 * reason and returns an empty descriptor. Nothing is remembered between calls. Descriptors passed
 * in as plain ints stay the caller's, while new ones come back in an owning UniqueFd.
 */
#include "qv_platform/child_process_calls.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include "host_call_results.hpp"

namespace qv_platform::child_process {
namespace {

std::unexpected<std::error_code> last_error() noexcept {
  return std::unexpected(std::error_code(errno, std::system_category()));
}

// Splits the span into whole seconds and the rest: 1.5 s becomes tv_sec 1 and tv_nsec 500000000.
timespec to_timespec(std::chrono::nanoseconds span) noexcept {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {.tv_sec = static_cast<time_t>(seconds.count()),
          .tv_nsec = static_cast<long>((span - seconds).count())};
}

}  // namespace

qv_base::UniqueFd open_pidfd(pid_t pid) noexcept {
  auto pidfd = posix_host_calls()->pidfd_open(pid, 0U);
  return pidfd ? std::move(*pidfd) : qv_base::UniqueFd();
}

// glibc 2.36's <sys/pidfd.h> declares its functions without C linkage under
// C++, so the pidfd calls are made through syscall(2).
std::expected<void, std::error_code> signal_through_pidfd(int pidfd, int signal) noexcept {
  if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) != 0)
    return last_error();
  return {};
}

std::expected<void, std::error_code> signal_pid(pid_t pid, int signal) noexcept {
  if (::kill(pid, signal) != 0)
    return last_error();
  return {};
}

// An empty optional means the child has not ended yet. Otherwise the value is the raw wait status,
// to be read with WIFEXITED and its relatives. Once a status is returned the pid is free for
// reuse, so it must not be signalled or waited for again.
std::expected<std::optional<int>, std::error_code> reap_if_ended(pid_t pid) noexcept {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return last_error();
  if (result == 0)
    return std::nullopt;
  return status;
}

std::expected<int, std::error_code> reap(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return last_error();
  }
  return status;
}

// Success does not promise that there is something to read: a timeout and an interrupting signal
// also end here without an error, so callers must check again. No timeout waits without limit, and
// a zero one only polls.
std::expected<void, std::error_code> wait_readable(
    int fd, std::optional<std::chrono::nanoseconds> timeout) noexcept {
  pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
  const timespec bound = to_timespec(timeout.value_or(std::chrono::nanoseconds::zero()));
  if (::ppoll(&watched, 1, timeout ? &bound : nullptr, nullptr) < 0 && errno != EINTR)
    return last_error();
  return {};
}

std::expected<std::size_t, std::error_code> write_some_without_sigpipe(
    int fd, std::span<const std::uint8_t> bytes) noexcept {
  // A SIGPIPE raised by write(2) is directed at this thread. Blocked, it stays
  // pending, and is taken back out unless one was already pending before.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // Must be sampled before the write. SIGPIPE does not queue, so a second one merges with the one
  // already pending, and taking it out would swallow a signal that was not ours.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);

  ssize_t written = 0;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  // Saved now because sigtimedwait below may overwrite errno.
  const int write_error = errno;

  if (written < 0 && write_error == EPIPE && !already_pending) {
    // A zero timeout takes the pending signal or returns at once. This has to come before the old
    // mask is restored, or unblocking would deliver the SIGPIPE.
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  if (written < 0)
    return std::unexpected(std::error_code(write_error, std::system_category()));
  return static_cast<std::size_t>(written);
}

std::expected<void, std::error_code> write_all_without_sigpipe(
    int fd, std::span<const std::uint8_t> bytes) noexcept {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return host_call_results::put_whole(
      text,
      [fd](std::string_view piece) {
        // The signal mask is changed and restored for each piece, not once around the whole text.
        return write_some_without_sigpipe(
            fd, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
      },
      std::make_error_code(std::errc::io_error));
}

std::expected<void, std::error_code> set_terminal_size(int fd, TerminalSize size) noexcept {
  const winsize window{.ws_row = size.rows, .ws_col = size.columns, .ws_xpixel = 0, .ws_ypixel = 0};
  int result = 0;
  do {
    result = ::ioctl(fd, TIOCSWINSZ, &window);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return last_error();
  return {};
}

std::expected<qv_base::UniqueFd, std::error_code> duplicate(int fd) noexcept {
  qv_base::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy)
    return last_error();
  return copy;
}

std::expected<PipeEnds, std::error_code> open_pipe() noexcept {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return last_error();
  return PipeEnds{qv_base::UniqueFd(ends[0]), qv_base::UniqueFd(ends[1])};
}

std::expected<PseudoTerminal, std::error_code> open_pseudo_terminal() noexcept {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return last_error();
  // Both ends are owned before the fcntl calls, so a failure there closes them. The error is built
  // before that happens and keeps fcntl's errno.
  PseudoTerminal terminal{qv_base::UniqueFd(master), qv_base::UniqueFd(slave)};
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0)
    return last_error();
  return terminal;
}

}  // namespace qv_platform::child_process
