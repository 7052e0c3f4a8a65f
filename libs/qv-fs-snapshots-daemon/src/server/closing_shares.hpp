#pragma once
// Every peer user's ClosingShare: each connection of one user gets a share
// on the same tally, so a user's connections are held back together; root's
// is its own and unbounded, so nothing another user sends holds root back.
// Peers whose credentials could not be read share one bounded tally.
//
//   ClosingShares shares;
//   handle_client(..., shares.share_of(uid));
//
// A user's tally is kept only while a connection or a close still waiting
// holds it. Use it on its executor's thread only.

#include <map>
#include <memory>

#include "connection_quota.hpp"
#include "qv_fs_snapshots_daemon/server/closing_share.hpp"

namespace qv_fs_snapshots_daemon::server {

class ClosingShares {
 public:
  [[nodiscard]] ClosingShare share_of(ConnectionQuota::PeerUid uid);

 private:
  std::map<ConnectionQuota::PeerUid, std::weak_ptr<qv_platform::ClosingTally>> tallies_;
};

}  // namespace qv_fs_snapshots_daemon::server
