#pragma once
// A pause of the awaiting task on its own executor; the runtime goes on
// serving other tasks meanwhile.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace qv_fs_snapshots_daemon::operations {

inline asio::awaitable<void> pause(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(duration));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace qv_fs_snapshots_daemon::operations
