#include "child_watch.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace qv_fs_snapshots_daemon::session_relay {
namespace {

// glibc 2.36's <sys/pidfd.h> declares its functions without C linkage under
// C++, so the system calls are made directly.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

int signal_through_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

// How often a child without a pidfd is polled for its end.
constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

ChildWatch::ChildWatch(const asio::any_io_executor& executor, pid_t pid) : pid_(pid) {
  if (const int pidfd = open_pidfd(pid); pidfd >= 0) {
    pidfd_.emplace(executor, pidfd);
  }
}

std::error_code ChildWatch::send_signal(int signal) {
  if (reaped_) {
    return std::make_error_code(std::errc::no_such_process);
  }
  const int result =
      pidfd_ ? signal_through_pidfd(pidfd_->native_handle(), signal) : ::kill(pid_, signal);
  return result == 0 ? std::error_code{} : last_error();
}

std::expected<std::optional<int>, std::error_code> ChildWatch::try_reap() {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    reaped_ = true;  // nothing left to wait for: never signal that pid again
    return std::unexpected(last_error());
  }
  if (result == 0) {
    return std::nullopt;  // still running
  }
  reaped_ = true;
  return status;
}

asio::awaitable<std::expected<int, std::error_code>> ChildWatch::wait() {
  asio::steady_timer poll_timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto status = try_reap();
    if (!status) {
      co_return std::unexpected(status.error());
    }
    if (*status) {
      co_return **status;
    }
    std::error_code error;
    if (pidfd_) {
      // Readable once the child has ended.
      co_await pidfd_->async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, error));
    } else {
      poll_timer.expires_after(kPollInterval);
      co_await poll_timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    if (error) {
      co_return std::unexpected(error);
    }
  }
}

}  // namespace qv_fs_snapshots_daemon::session_relay
