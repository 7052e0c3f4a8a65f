/*
 * Runs the daemon's work against a wait for SIGINT or SIGTERM and reports which of the two ended
 * the run. Each race is a parallel group that cancels the losers once one member finishes, yet
 * completes only after all members have ended, so more than one result can be present. Ties of
 * that kind are settled by a random draw. SIGHUP is logged and the wait starts over.
 */
#include "qv_fs_snapshots_daemon/run_until_shutdown.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "log_targets.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

using asio::experimental::deferred;
using asio::experimental::make_parallel_group;
using asio::experimental::wait_for_one;

::pid_t own_pid() {
  return qv_platform::posix_host_calls()->getpid().value_or(0);
}

bool delivered(const std::exception_ptr& thrown, std::error_code error) {
  return !thrown && !error;
}

// One of `choices`, none favoured.
template <class T>
T draw(const std::vector<T>& choices, std::minstd_rand& random) {
  // `choices` must not be empty: size() - 1 would wrap around and at() would throw.
  return choices.at(std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random));
}

// SIGINT or SIGTERM; every SIGHUP meanwhile is logged and ignored. Nothing
// once the waiting task was cancelled.
asio::awaitable<std::optional<ShutdownSignal>> wait_for_shutdown_signal(ShutdownSignals& signals,
                                                                        std::minstd_rand& random) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Deliveries that lose the race stay with their signal sets: a wait
    // that is cancelled takes none.
    auto [order, interrupt_thrown, interrupt_error, terminate_thrown, terminate_error,
          hangup_thrown, hangup_error] =
        co_await make_parallel_group(
            asio::co_spawn(executor, signals.next(ShutdownSignal::interrupt), deferred),
            asio::co_spawn(executor, signals.next(ShutdownSignal::terminate), deferred),
            asio::co_spawn(executor, signals.next(ShutdownSignal::hangup), deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    (void)order;
    // Another wait may have finished before its cancellation arrived, so all three results are
    // examined and not just the first in `order`.
    if (delivered(hangup_thrown, hangup_error)) {
      QV_INFO(log_targets::kDaemon, "Received SIGHUP, ignoring (daemon is a background service)",
              {"operation", "signal_ignored"}, {"signal", "SIGHUP"}, {"pid", own_pid()});
    }
    std::vector<ShutdownSignal> arrived;
    if (delivered(interrupt_thrown, interrupt_error))
      arrived.push_back(ShutdownSignal::interrupt);
    if (delivered(terminate_thrown, terminate_error))
      arrived.push_back(ShutdownSignal::terminate);
    if (!arrived.empty())
      co_return draw(arrived, random);
    // Tested only after the arrivals, so that a signal already taken from its set is still
    // reported when the task is cancelled at the same moment.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::nullopt;
  }
}

}  // namespace

void log_shutdown_signal(std::string_view signal_name) {
  QV_INFO(log_targets::kDaemon,
          std::string("Received ").append(signal_name).append(", shutting down"),
          {"operation", "shutdown"}, {"signal", signal_name}, {"pid", own_pid()});
}

asio::awaitable<ShutdownOutcome> run_until_shutdown(asio::awaitable<ModeResult> work,
                                                    ShutdownSignals& signals) {
  // `signals` and `random` are used by reference in the spawned wait. That holds because the group
  // resumes this coroutine only after both members have ended.
  const auto executor = co_await asio::this_coro::executor;
  std::minstd_rand random(std::random_device{}());
  auto [order, work_thrown, work_result, signal_thrown, signal] =
      co_await make_parallel_group(
          asio::co_spawn(executor, std::move(work), deferred),
          asio::co_spawn(executor, wait_for_shutdown_signal(signals, random), deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  if (signal_thrown)
    std::rethrow_exception(signal_thrown);

  // Member 0 of the group is the work. If the signal came first it wins outright; if the work came
  // first but a signal was taken as well, the draw decides.
  const bool work_first = order[0] == 0;
  const bool take_signal =
      signal.has_value() && (!work_first || draw(std::vector{false, true}, random));
  // Choosing the signal drops whatever the work returned or threw; its exception is rethrown only
  // on the other branch.
  if (take_signal) {
    log_shutdown_signal(signal_name(*signal));
    co_return ShutdownRequested{*signal};
  }
  if (work_thrown)
    std::rethrow_exception(work_thrown);
  co_return WorkCompleted{std::move(work_result)};
}

}  // namespace qv_fs_snapshots_daemon
