/*
 * Lets one ZFS operation run at a time: acquire() suspends its caller until the mutex is free,
 * then returns a Hold that owns the mutex's guard for as long as it lives.
 */
#include "qv_fs_snapshots_daemon/server/zfs_operation_lock.hpp"

#include <asio/this_coro.hpp>

#include <optional>

#include "qv_ipc/async_mutex.hpp"

namespace qv_fs_snapshots_daemon::server {

struct ZfsOperationLock::State {
  // Made on first use, on the runtime the requests run on.
  std::optional<qv_ipc::AsyncMutex> mutex;
};

struct ZfsOperationLock::Hold::Held {
  qv_ipc::AsyncMutex::Guard guard;
};

ZfsOperationLock::Hold::Hold(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
// Defaulted here, where Held is complete: unique_ptr needs the full type to destroy what it owns.
// The same goes for State below.
ZfsOperationLock::Hold::Hold(Hold&&) noexcept = default;
ZfsOperationLock::Hold& ZfsOperationLock::Hold::operator=(Hold&&) noexcept = default;
ZfsOperationLock::Hold::~Hold() = default;

ZfsOperationLock::ZfsOperationLock() : state_(std::make_unique<State>()) {}
ZfsOperationLock::~ZfsOperationLock() = default;

asio::awaitable<ZfsOperationLock::Hold> ZfsOperationLock::acquire() {
  if (!state_->mutex)
    state_->mutex.emplace(co_await asio::this_coro::executor);
  auto guard = co_await state_->mutex->lock();
  co_return Hold(std::make_unique<Hold::Held>(Hold::Held{std::move(guard)}));
}

}  // namespace qv_fs_snapshots_daemon::server
