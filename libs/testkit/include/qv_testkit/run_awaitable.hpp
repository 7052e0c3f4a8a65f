#pragma once
// Runs one asio coroutine to completion on a test's io_context and returns
// its result, for tests of asynchronous operations:
//
//   asio::io_context io;   // declared before anything bound to it
//   auto stream = qv_testkit::run_awaitable(io, connect_trusted(path));
//
// The result may be of a type without a default constructor. The io_context
// is restarted, so one context serves a test's successive calls.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

namespace qv_testkit {

template <class T>
T run_awaitable(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      asio::detached);
  io.restart();
  io.run();
  if (!result)
    throw std::logic_error("the coroutine did not finish on its io_context");
  return std::move(*result);
}

}  // namespace qv_testkit
