/*
 * Follows one child by alternating a status check with an asynchronous sleep. The constructor
 * tries to get a pidfd, and that choice decides both how wait() sleeps and how send_signal()
 * reaches the child. wait() and send_signal() share reaped_: once try_reap() sets it, signals are
 * refused.
 */
#include "child_watch.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

#include "qv_platform/child_process_calls.hpp"

namespace qv_fs_snapshots_daemon::session_relay {
namespace {

namespace child_process = qv_platform::child_process;

// How often a child without a pidfd is polled for its end.
constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

ChildWatch::ChildWatch(const asio::any_io_executor& executor, pid_t pid) : pid_(pid) {
  if (auto pidfd = child_process::open_pidfd(pid)) {
    // release() hands the descriptor over to pidfd_, which closes it; keeping two owners would
    // close the number twice.
    pidfd_.emplace(executor, pidfd.release());
  }
}

std::error_code ChildWatch::send_signal(int signal) {
  if (reaped_) {
    return std::make_error_code(std::errc::no_such_process);
  }
  const auto sent = pidfd_ ? child_process::signal_through_pidfd(pidfd_->native_handle(), signal)
                           : child_process::signal_pid(pid_, signal);
  return sent ? std::error_code{} : sent.error();
}

std::expected<std::optional<int>, std::error_code> ChildWatch::try_reap() {
  auto status = child_process::reap_if_ended(pid_);
  // An error leaves nothing to wait for: never signal that pid again.
  if (!status || *status) {
    reaped_ = true;
  }
  return status;
}

asio::awaitable<std::expected<int, std::error_code>> ChildWatch::wait() {
  asio::steady_timer poll_timer(co_await asio::this_coro::executor);
  for (;;) {
    // Checked before the first sleep, so a child that has already ended is returned at once.
    // Waking up carries no status, so each wake-up comes back here.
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
    // A failed or cancelled sleep leaves the child unreaped and reaped_ false, so send_signal()
    // still works.
    if (error) {
      co_return std::unexpected(error);
    }
  }
}

}  // namespace qv_fs_snapshots_daemon::session_relay
