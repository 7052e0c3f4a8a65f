#include "child_input.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace qv_fs_snapshots_daemon::session_relay {

std::expected<std::size_t, std::error_code> write_some_without_sigpipe(
    int fd, std::span<const std::uint8_t> bytes) {
  // A SIGPIPE raised by write(2) is directed at this thread. Blocked, it stays
  // pending, and is taken back out unless one was already pending before.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);

  ssize_t written = 0;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  const int write_error = errno;

  if (written < 0 && write_error == EPIPE && !already_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  if (written < 0) {
    return std::unexpected(std::error_code(write_error, std::system_category()));
  }
  return static_cast<std::size_t>(written);
}

}  // namespace qv_fs_snapshots_daemon::session_relay
