#pragma once
// The server's one cross-task signal: cancelled once when shutdown begins,
// and watched by every client task while it waits on its peer. Copies share
// the same state; use it on its executor's thread only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>

namespace qv_fs_snapshots_daemon::server {

class ShutdownToken {
 public:
  explicit ShutdownToken(const asio::any_io_executor& executor);

  // Wakes every waiter; later waits complete at once.
  void cancel();
  [[nodiscard]] bool is_cancelled() const noexcept;
  // Completes when the token is cancelled (or the wait itself is).
  [[nodiscard]] asio::awaitable<void> cancelled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv_fs_snapshots_daemon::server
