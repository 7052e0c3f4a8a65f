/*
 * Hands each connection the tally and room of its peer's uid, and retries the closes those tallies
 * hold back. The map has weak pointers, so share_of() reuses what is still held elsewhere and
 * otherwise builds it anew; the shares given out are the owners.
 */
#include "closing_shares.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <utility>

namespace qv_fs_snapshots_daemon::server {

ClosingShare ClosingShares::share_of(ConnectionQuota::PeerUid uid) {
  std::erase_if(tallies_, [](const auto& entry) { return entry.second.tally.expired(); });
  // `uid` is optional, and an empty one does not equal 0: peers without credentials get the
  // bounded kind.
  const std::optional<std::size_t> most =
      uid == 0 ? std::nullopt : std::optional<std::size_t>(kMostWaitingClosesPerUid);
  Kept& kept = tallies_[uid];
  std::shared_ptr<qv_platform::ClosingTally> tally = kept.tally.lock();
  if (!tally) {
    tally = uid == 0 ? std::make_shared<qv_platform::ClosingTally>()
                     : std::make_shared<qv_platform::ClosingTally>(kMostClosingThreadsPerUid);
  }
  std::shared_ptr<ClosingRoom> room = kept.room.lock();
  if (!room)
    room = std::make_shared<ClosingRoom>(tally, most);
  kept = Kept{.tally = tally, .room = room};
  return ClosingShare{.tally = std::move(tally), .most = most, .room = std::move(room)};
}

std::size_t ClosingShares::retry_held_back() {
  std::size_t still = qv_platform::ClosingTally::unclaimed()->retry_held_back();
  for (const auto& [uid, kept] : tallies_) {
    if (const std::shared_ptr<qv_platform::ClosingTally> tally = kept.tally.lock())
      still += tally->retry_held_back();
  }
  return still;
}

asio::awaitable<void> ClosingShares::retry_held_back_until_none(AsyncPause pause,
                                                                std::chrono::nanoseconds interval,
                                                                ShutdownToken token) {
  using namespace asio::experimental::awaitable_operators;
  if (retrying_)
    co_return;
  retrying_ = true;
  for (;;) {
    // Index 1 is the token's branch; otherwise the interval has passed, and the retry itself tells
    // whether to go on.
    const auto woken = co_await (pause(interval) || token.cancelled());
    if (woken.index() == 1 || retry_held_back() == 0)
      break;
  }
  retrying_ = false;
}

}  // namespace qv_fs_snapshots_daemon::server
