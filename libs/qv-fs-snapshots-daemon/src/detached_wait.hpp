#pragma once
// Waiting for work that must not be cut short when its waiter is: the work
// runs as a task of its own, and a cancelled waiter walks away at once while
// the work goes on to its end, unobserved.
//
//   auto reply = co_await await_detached(dispatch(state, std::move(request)));
//   if (!reply) co_return;   // the waiter was cancelled; the dispatch runs on
//
// The work must own what it uses (take its inputs by value, no captures):
// it may outlive the waiter.

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace qv_fs_snapshots_daemon {

template <class T>
asio::awaitable<std::optional<T>> await_detached(asio::awaitable<T> work) {
  struct Shared {
    explicit Shared(const asio::any_io_executor& executor)
        : finished(executor, asio::steady_timer::time_point::max()) {}
    std::optional<T> result;
    std::exception_ptr thrown;
    bool done = false;
    asio::steady_timer finished;  // cancelled once `done`
  };
  const auto executor = co_await asio::this_coro::executor;
  const auto shared = std::make_shared<Shared>(executor);
  asio::co_spawn(
      executor,
      [](std::shared_ptr<Shared> into, asio::awaitable<T> body) -> asio::awaitable<void> {
        into->result.emplace(co_await std::move(body));
      }(shared, std::move(work)),
      [shared](const std::exception_ptr& thrown) {
        shared->thrown = thrown;
        shared->done = true;
        shared->finished.cancel();
      });
  while (!shared->done) {
    std::error_code ignored;
    co_await shared->finished.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (shared->done)
      break;
    const asio::cancellation_state waiter = co_await asio::this_coro::cancellation_state;
    if (waiter.cancelled() != asio::cancellation_type::none)
      co_return std::nullopt;
  }
  if (shared->thrown)
    std::rethrow_exception(shared->thrown);
  co_return std::move(shared->result);
}

}  // namespace qv_fs_snapshots_daemon
