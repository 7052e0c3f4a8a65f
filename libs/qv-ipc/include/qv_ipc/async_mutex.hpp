#pragma once
// A mutual-exclusion lock for coroutines: waiting for it suspends the
// coroutine instead of blocking the thread, and waiters get it in the order
// they asked. The lock is a single token passed through a channel of
// capacity one, so coroutines on several threads of a runtime may share it.
//
//   AsyncMutex write_lock(socket.get_executor());
//   const auto guard = co_await write_lock.lock();
//   co_await write_whole_frame(socket, frame);   // no other writer meanwhile
//
// The mutex is bound to its executor's context and must not outlive it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>
#include <utility>

namespace qv_ipc {

class AsyncMutex {
 public:
  // Holds the lock until destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (mutex_ != nullptr) {
        mutex_->unlock();
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  explicit AsyncMutex(const asio::any_io_executor& executor) : token_(executor, 1) { unlock(); }

  // Must not outlive the coroutines that use it. A wait cancelled before
  // its turn throws the cancellation and leaves the lock to the next waiter.
  [[nodiscard]] asio::awaitable<Guard> lock() {
    std::error_code error;
    co_await token_.async_receive(asio::redirect_error(asio::use_awaitable, error));
    // The channel is never closed while the mutex lives: an error is a
    // cancelled wait, which did not take the token and must not give one
    // back.
    if (error)
      throw std::system_error(error);
    co_return Guard(this);
  }

 private:
  void unlock() { token_.try_send(std::error_code{}, true); }

  // asio 1.22 cannot build a channel whose messages carry an error code alone.
  asio::experimental::concurrent_channel<void(std::error_code, bool)> token_;
};

}  // namespace qv_ipc
