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
// holds it, and its room while a connection does. Use it on its executor's thread only.

#include <asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>

#include "connection_quota.hpp"
#include "qv_fs_snapshots_daemon/server/closing_share.hpp"
#include "qv_fs_snapshots_daemon/server/server_timing.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"

namespace qv_fs_snapshots_daemon::server {

class ClosingShares {
 public:
  [[nodiscard]] ClosingShare share_of(ConnectionQuota::PeerUid uid);

  // Hands the descriptors every user's tally holds back (no thread could
  // be started for them) to a thread, where one can start now; those of
  // tallies already gone wait in the unclaimed party's, retried too. How
  // many still wait for a thread. A user that never closes again would
  // otherwise keep them open for ever.
  std::size_t retry_held_back();

  // Retries after each `interval` (waited out through `pause`) until
  // nothing is held back or `token` fires. At most one runs at a time;
  // another call while one runs returns at once.
  asio::awaitable<void> retry_held_back_until_none(AsyncPause pause,
                                                   std::chrono::nanoseconds interval,
                                                   ShutdownToken token);

 private:
  // A user's tally outlives its room while its closes wait; a room holds
  // its tally.
  struct Kept {
    std::weak_ptr<qv_platform::ClosingTally> tally;
    std::weak_ptr<ClosingRoom> room;
  };

  std::map<ConnectionQuota::PeerUid, Kept> tallies_;
  bool retrying_ = false;
};

}  // namespace qv_fs_snapshots_daemon::server
