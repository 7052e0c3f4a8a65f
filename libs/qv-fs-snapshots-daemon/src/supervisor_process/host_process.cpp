/*
 * Keeps a spawned child process from being left behind and offers coroutine waits for its exit and
 * for retry delays. An owner that is destroyed while still responsible kills the child's process
 * group and hands the child to a reaper. The waits are built on asio timers, so they suspend the
 * coroutine instead of blocking its thread.
 */
#include "qv_fs_snapshots_daemon/supervisor_process/host_process.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

#include "qv_proc_contain/reap_on_drop.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {
namespace {

using namespace asio::experimental::awaitable_operators;

asio::steady_timer::duration timer_duration(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<asio::steady_timer::duration>(duration);
}

}  // namespace

// Clearing the source's flag leaves one owner, so its destructor does not abandon the moved child.
HostProcess::HostProcess(HostProcess&& other) noexcept
    : child_(std::move(other.child_)),
      guard_(std::move(other.guard_)),
      owns_(std::exchange(other.owns_, false)) {}

HostProcess::~HostProcess() {
  if (owns_)
    abandon(std::move(child_));
}

void HostProcess::abandon(qv_proc_contain::Child child) {
  // A child with a recorded status has already been reaped, and its pid may by now belong to
  // another process, so no kill is sent.
  if (child.pid() <= 0 || child.status())
    return;
  child.kill_process_group();
  const qv_proc_contain::reap_on_drop::ReapOnDrop reaper(std::move(child));
}

// Checks before it sleeps, so an exit is noticed up to one interval late: with a poll of 50 ms, an
// exit at 120 ms is seen by the check at 150 ms. `child` is held by reference and must outlive the
// wait.
asio::awaitable<std::expected<int, std::error_code>> wait_for_host_exit(
    qv_proc_contain::Child& child, std::chrono::nanoseconds poll) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto status = child.try_wait();
    if (!status)
      co_return std::unexpected(status.error());
    if (*status)
      co_return **status;
    timer.expires_after(timer_duration(poll));
    std::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (error)
      co_return std::unexpected(error);
  }
}

asio::awaitable<void> pause_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(timer_duration(duration));
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<bool> wait_backoff(std::chrono::nanoseconds duration, server::ShutdownToken token) {
  if (token.is_cancelled())
    co_return true;
  co_await (pause_for(duration) || token.cancelled());
  // Asks the token rather than which wait finished first, so a cancellation that coincides with
  // the timer's end still returns true.
  co_return token.is_cancelled();
}

}  // namespace qv_fs_snapshots_daemon::supervisor_process
