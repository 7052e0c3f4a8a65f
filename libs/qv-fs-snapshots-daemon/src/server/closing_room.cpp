/*
 * Queues coroutines until the room is no longer full and lets them through one at a time, in order
 * of arrival. wait_turn() enters the queue and calls admit(), which either gives the front waiter
 * the turn and wakes it, or has watch() wait for a sign that descriptors have closed and then try
 * again. A waiter that leaves with the turn calls pass_on(), so that the next is considered.
 * `turn_`, `passing_` and `watching_` keep these steps from overlapping.
 */
#include "qv_fs_snapshots_daemon/server/closing_room.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace qv_fs_snapshots_daemon::server {

namespace {

using namespace asio::experimental::awaitable_operators;

// How often a room without the tally's signal looks again.
constexpr auto kRecheckWithoutSignal = std::chrono::milliseconds(50);

}  // namespace

struct ClosingRoom::Waiter {
  asio::steady_timer* wake = nullptr;
};

// A waiter's place in the room, given up however its wait ends.
class ClosingRoom::Place {
 public:
  Place(ClosingRoom& room, Waiter& waiter) : room_(room), waiter_(waiter) {
    room_.waiting_.push_back(&waiter_);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    std::erase(room_.waiting_, &waiter_);
    if (room_.turn_ == &waiter_)
      room_.turn_ = nullptr;
  }

 private:
  ClosingRoom& room_;
  Waiter& waiter_;
};

ClosingRoom::~ClosingRoom() {
  // The descriptor is the tally's: only this room's watch of it goes.
  if (closed_)
    static_cast<void>(closed_->release());
}

asio::awaitable<bool> ClosingRoom::wait_turn(const ShutdownToken& token) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Kept alive while it waits, whoever else lets go of it.
  const std::shared_ptr<ClosingRoom> self = shared_from_this();
  asio::steady_timer wake(executor, std::chrono::steady_clock::time_point::max());
  Waiter waiter{.wake = &wake};
  // Declared after `wake` and `waiter`, so it is destroyed before them and the room is not left
  // with a pointer to either.
  const Place place(*this, waiter);
  for (;;) {
    admit(executor);
    // admit() may just have given the turn to this waiter; its cancel found no wait to end, so
    // waiting now would last until the token fires.
    if (turn_ != &waiter) {
      std::error_code ignored;
      co_await (wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored)) ||
                token.cancelled());
    }
    const bool mine = turn_ == &waiter;
    if (mine)
      turn_ = nullptr;
    // A waiter that was given the turn as the token fired must pass it on, or those behind it
    // could stay asleep.
    if (token.is_cancelled()) {
      if (mine)
        pass_on(executor);
      co_return false;
    }
    if (!mine)
      continue;
    if (!full()) {
      pass_on(executor);
      co_return true;
    }
    // Filled again before its turn came round: first in line once more.
    waiting_.push_front(&waiter);
  }
}

void ClosingRoom::admit(const asio::any_io_executor& executor) {
  if (turn_ != nullptr || passing_ || waiting_.empty())
    return;
  if (full()) {
    watch(executor);
    return;
  }
  turn_ = waiting_.front();
  waiting_.pop_front();
  turn_->wake->cancel();
}

void ClosingRoom::watch(const asio::any_io_executor& executor) {
  if (watching_)
    return;
  const std::weak_ptr<ClosingRoom> weak = weak_from_this();
  const auto look_again = [weak, executor](const std::error_code& error) {
    const std::shared_ptr<ClosingRoom> room = weak.lock();
    if (!room || error == asio::error::operation_aborted)
      return;
    // Cleared first, because admit() may find the room full and need to start a new watch.
    room->watching_ = false;
    room->tally_->clear_closed_signal();
    room->admit(executor);
  };
  if (!closed_ && !recheck_) {
    if (auto signal = tally_->closed_signal())
      closed_.emplace(executor, *signal);
    else
      recheck_.emplace(executor);
  }
  watching_ = true;
  if (closed_) {
    closed_->async_wait(asio::posix::stream_descriptor::wait_read, look_again);
  } else {
    recheck_->expires_after(kRecheckWithoutSignal);
    recheck_->async_wait(look_again);
  }
}

void ClosingRoom::pass_on(const asio::any_io_executor& executor) {
  // While this is set admit() does nothing, so the waiter just let through runs on before the room
  // is measured for the next.
  passing_ = true;
  asio::post(executor, [weak = weak_from_this(), executor] {
    if (const std::shared_ptr<ClosingRoom> room = weak.lock()) {
      room->passing_ = false;
      room->admit(executor);
    }
  });
}

}  // namespace qv_fs_snapshots_daemon::server
