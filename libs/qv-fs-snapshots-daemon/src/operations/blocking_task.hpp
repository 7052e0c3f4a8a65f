#pragma once
// Work that would block the daemon's single runtime thread (a flush of dirty
// data to disk) runs on a thread of its own; the awaiting task resumes on
// its own executor with what the work returned.
//
//   auto flushed = co_await run_blocking_task<Flushed>([&] { return flush.flush_mounted(path); });
//   if (!flushed) log("the task itself failed", flushed.error());
//
// The runtime keeps running until the work ends, so the work may use what
// the awaiting task holds by reference.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include "qv_base/error_chain.hpp"

namespace qv_fs_snapshots_daemon::operations {

// What the work returned, or why it did not return: the text of the
// exception it threw, or of the failure to start its thread.
template <class Result>
using BlockingOutcome = std::expected<Result, qv_base::ErrorChain>;

namespace detail {

inline std::string exception_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

template <class Result>
BlockingOutcome<Result> run_catching(const std::function<Result()>& work) {
  try {
    if constexpr (std::is_void_v<Result>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (...) {
    return std::unexpected(qv_base::ErrorChain(exception_text(std::current_exception())));
  }
}

}  // namespace detail

template <class Result>
asio::awaitable<BlockingOutcome<Result>> run_blocking_task(std::function<Result()> work) {
  using Outcome = BlockingOutcome<Result>;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(
      [executor](auto handler, std::function<Result()> work) {
        using Handler = decltype(handler);
        struct Pending {
          Handler handler;
          asio::executor_work_guard<asio::any_io_executor> keep_running;
        };
        auto pending =
            std::make_shared<Pending>(Pending{std::move(handler), asio::make_work_guard(executor)});
        const auto finish = [pending](Outcome outcome) {
          asio::post(pending->keep_running.get_executor(),
                     [pending, outcome = std::move(outcome)]() mutable {
                       std::move(pending->handler)(std::move(outcome));
                       pending->keep_running.reset();
                     });
        };
        try {
          std::thread([work = std::move(work), finish] {
            finish(detail::run_catching(work));
          }).detach();
        } catch (...) {
          finish(std::unexpected(
              qv_base::ErrorChain(detail::exception_text(std::current_exception()))));
        }
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace qv_fs_snapshots_daemon::operations
