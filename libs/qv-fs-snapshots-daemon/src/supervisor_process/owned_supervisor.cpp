/*
 * Runs a supervisor task as its own coroutine and lets callers wait for its end with a time limit.
 * The completion handler and waiters meet in one shared State: the handler stores how the task
 * ended and then cancels `ended`, which wakes the wait in progress. Waits go one at a time under
 * the lock, and the first to see the end stores the outcome that later ones return.
 */
#include "qv_fs_snapshots_daemon/supervisor_process/owned_supervisor.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>

#include "qv_base/duration_text.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_ipc/async_mutex.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {
namespace {

using namespace asio::experimental::awaitable_operators;

// What went wrong with a task that did not end normally.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "task ended with an unknown exception";
  }
}

}  // namespace

struct OwnedSupervisor::State {
  explicit State(const asio::any_io_executor& executor) : lock(executor), ended(executor) {}

  qv_ipc::AsyncMutex lock;      // fair: waiters take turns in arrival order
  server::ShutdownToken ended;  // cancelled once the task has ended
  std::exception_ptr failure;   // how it ended, once `ended` is set
  // Running until a wait has seen the end; then no text or the failure text.
  std::optional<std::expected<void, qv_base::ErrorChain>> outcome;
};

OwnedSupervisor OwnedSupervisor::spawn(const asio::any_io_executor& executor,
                                       asio::awaitable<void> task) {
  auto state = std::make_shared<State>(executor);
  asio::co_spawn(executor, std::move(task), [state](std::exception_ptr failure) {
    // Stored before the cancel, since a waiter reads `failure` as soon as it sees `ended` set.
    state->failure = failure;
    state->ended.cancel();
  });
  return OwnedSupervisor(std::move(state));
}

asio::awaitable<std::expected<void, qv_base::ErrorChain>> OwnedSupervisor::wait(
    std::string_view label, std::chrono::nanoseconds timeout) const {
  // Both copies live in the coroutine frame, so the wait can suspend without relying on this
  // object or the caller's label.
  const auto state = state_;
  const std::string name(label);
  const auto guard = co_await state->lock.lock();
  if (state->outcome)
    co_return *state->outcome;
  // The timeout starts only here, so time spent queued for the lock is not counted.
  if (!state->ended.is_cancelled()) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(timeout));
    std::error_code ignored;
    co_await (state->ended.cancelled() ||
              timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored)));
  }
  // Asks the token, not which side won the race: an end that arrives together with the timer still
  // counts. A timeout stores no outcome, so a later wait can still succeed.
  if (!state->ended.is_cancelled()) {
    co_return std::unexpected(qv_base::ErrorChain(name +
                                                  " supervisor did not finish cleanup within " +
                                                  qv_base::duration_debug_text(timeout)));
  }
  if (state->failure) {
    // The stored text keeps this wait's label, even for later waits with another one.
    state->outcome = std::unexpected(
        qv_base::ErrorChain(name + " supervisor task failed: " + describe(state->failure)));
  } else {
    state->outcome = std::expected<void, qv_base::ErrorChain>{};
  }
  co_return *state->outcome;
}

}  // namespace qv_fs_snapshots_daemon::supervisor_process
