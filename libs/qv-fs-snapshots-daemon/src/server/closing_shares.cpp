#include "closing_shares.hpp"

#include <utility>

namespace qv_fs_snapshots_daemon::server {

ClosingShare ClosingShares::share_of(ConnectionQuota::PeerUid uid) {
  std::erase_if(tallies_, [](const auto& entry) { return entry.second.expired(); });
  ClosingShare share;
  if (uid == 0) {
    share.most.reset();
    share.tally = std::make_shared<qv_platform::ClosingTally>();
  }
  if (auto kept = tallies_[uid].lock())
    share.tally = std::move(kept);
  else
    tallies_[uid] = share.tally;
  return share;
}

}  // namespace qv_fs_snapshots_daemon::server
