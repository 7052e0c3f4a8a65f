/*
 * Checks that a coroutine cancelled while it queues for an AsyncMutex does not get the lock and
 * does not block the one behind it. Three tasks ask for one mutex on a single thread, and each
 * that gets it holds it until cancelled. poll() runs what is ready without blocking, so the effect
 * of each cancellation can be checked before the next.
 */
#include "qv_ipc/async_mutex.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <string>
#include <vector>

namespace {

TEST(AsyncMutexTest, ACancelledWaiterNeverHoldsTheLockAndPassesItsTurnOn) {
  asio::io_context io;
  qv_ipc::AsyncMutex mutex(io.get_executor());
  std::vector<std::string> held;
  int holders = 0;
  int most_holders = 0;
  // Takes the lock, notes `name`, keeps it until `abort` cancels the task.
  const auto spawn = [&](std::string name, asio::cancellation_signal& abort) {
    asio::co_spawn(
        io,
        [&, name]() -> asio::awaitable<void> {
          const auto guard = co_await mutex.lock();
          held.push_back(name);
          most_holders = std::max(most_holders, ++holders);
          // Set to the latest time there is, so in practice only cancellation ends the wait.
          asio::steady_timer never(io, asio::steady_timer::time_point::max());
          try {
            co_await never.async_wait(asio::use_awaitable);
          } catch (...) {
            // Runs while `guard` still holds the lock, so the next holder counts up from 0. The
            // rethrow then unwinds the coroutine and lets the lock go.
            --holders;
            throw;
          }
        },
        asio::bind_cancellation_slot(abort.slot(), asio::detached));
  };
  asio::cancellation_signal abort_first, abort_waiter, abort_last;
  spawn("first", abort_first);
  spawn("waiter", abort_waiter);
  spawn("last", abort_last);
  io.poll();
  abort_waiter.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(held, std::vector<std::string>{"first"});
  abort_first.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(held, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(most_holders, 1);
  // Ends `last` before the locals are destroyed: `io` is declared first and so outlives `mutex`,
  // and a coroutine still suspended in it would drop its guard after the mutex was gone.
  abort_last.emit(asio::cancellation_type::terminal);
  io.poll();
}

}  // namespace
