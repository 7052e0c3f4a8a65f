/*
 * A one-way stop signal built on one shared timer: cancel() sets a flag and cancels the timer, and
 * coroutines suspended in cancelled() wake and read the flag.
 */
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace qv_fs_snapshots_daemon::server {

// A timer that never expires by itself: cancelling it wakes every waiter.
struct ShutdownToken::State {
  explicit State(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool cancelled = false;
};

ShutdownToken::ShutdownToken(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

void ShutdownToken::cancel() {
  // Set before the waiters are woken, so that each finds it true and leaves its loop.
  state_->cancelled = true;
  state_->timer.cancel();
}

bool ShutdownToken::is_cancelled() const noexcept {
  return state_->cancelled;
}

asio::awaitable<void> ShutdownToken::cancelled() const {
  // The coroutine's own reference keeps the timer alive while it is suspended, even if the token
  // goes meanwhile.
  const auto state = state_;
  while (!state->cancelled) {
    std::error_code ignored;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (ignored == asio::error::operation_aborted && !state->cancelled)
      co_return;  // this wait was cancelled, not the token
  }
}

}  // namespace qv_fs_snapshots_daemon::server
