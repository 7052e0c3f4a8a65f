#pragma once
// Runs one asio coroutine to completion on a test's io_context and returns
// its result, for tests of asynchronous operations:
//
//   asio::io_context io;   // declared before anything bound to it
//   auto stream = qv_testkit::run_awaitable(io, connect_trusted(path));
//
// The result may be of a type without a default constructor. The context
// runs until the coroutine finishes, then stops: other work on it (a reader
// that never ends, say) stays pending and goes on in the next call, which
// restarts the context. An exception the coroutine throws is rethrown.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qv_testkit {

template <class T>
T run_awaitable(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr thrown) {
        failure = thrown;
        io.stop();
      });
  io.restart();
  io.run();
  if (failure)
    std::rethrow_exception(failure);
  if (!result)
    throw std::logic_error("the coroutine did not finish on its io_context");
  return std::move(*result);
}

// The same for a coroutine that returns nothing.
inline void run_awaitable(asio::io_context& io, asio::awaitable<void> task) {
  (void)run_awaitable(io, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task)));
}

}  // namespace qv_testkit
