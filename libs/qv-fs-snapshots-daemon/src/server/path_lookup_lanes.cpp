/*
 * Limits how much work each uid has under way at once. take_turn counts a place in the uid's lane
 * and hands out a Turn, whose destructor gives the place back and wakes one waiter. A waiter
 * sleeps on a timer that its own coroutine owns and the lane only refers to. Nothing here locks
 * the lanes, so calls must not overlap on several threads.
 */
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

namespace qv_fs_snapshots_daemon::server {

// Moving empties the other Turn's lanes_, so its destructor does nothing and the place is given
// back once.
PathLookupLanes::Turn::Turn(Turn&& other) noexcept
    : lanes_(std::move(other.lanes_)), uid_(other.uid_) {}

PathLookupLanes::Turn::~Turn() {
  if (lanes_)
    lanes_->give_back(uid_);
}

std::shared_ptr<PathLookupLanes> PathLookupLanes::create(std::size_t per_user) {
  // At least one place: with 0, take_turn would wait for good.
  return std::shared_ptr<PathLookupLanes>(new PathLookupLanes(std::max<std::size_t>(per_user, 1)));
}

asio::awaitable<PathLookupLanes::Turn> PathLookupLanes::take_turn(::uid_t uid) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Looked up anew on each pass, since give_back may have erased the lane between the wake and
    // this coroutine's resumption; a reference kept across the wait could dangle.
    Lane& lane = lanes_[uid];
    if (lane.under_way < per_user_) {
      ++lane.under_way;
      co_return Turn(shared_from_this(), uid);
    }
    // Woken by a cancel when a place is given back; another request may
    // take it first, and then this one waits again.
    const auto woken =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    lane.waiting.push_back(woken);
    std::error_code ignored;
    co_await woken->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

void PathLookupLanes::give_back(::uid_t uid) {
  const auto found = lanes_.find(uid);
  if (found == lanes_.end())
    return;
  Lane& lane = found->second;
  --lane.under_way;
  while (!lane.waiting.empty()) {
    // A waiter that has gone no longer locks and is skipped, so the wake is not spent on it.
    const std::shared_ptr<asio::steady_timer> next = lane.waiting.front().lock();
    lane.waiting.pop_front();
    if (next) {
      next->cancel();
      return;
    }
  }
  // Reached only with no waiter left. Dropping the idle lane keeps the map from growing with each
  // uid seen.
  if (lane.under_way == 0)
    lanes_.erase(found);
}

}  // namespace qv_fs_snapshots_daemon::server
