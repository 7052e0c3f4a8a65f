/*
 * Holds a connection's reading back until its user's share has room, and logs both the stop and
 * the resumption.
 */
#include "qv_fs_snapshots_daemon/server/closing_share.hpp"

#include "log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {

// True means reading may go on, false that the token fired during the wait. The token is not
// looked at while there is room, so the answer can be true after a shutdown has begun.
asio::awaitable<bool> wait_for_room(const ClosingShare& share, const ShutdownToken& token,
                                    std::string_view session_id) {
  if (share.room->open_now())
    co_return true;
  QV_WARN(log_targets::kServer,
          "Stopped reading a peer's connection: too many descriptors it sent still wait to "
          "close; reading resumes once some have closed",
          {"operation", "closing_share_full"}, {"session_id", session_id},
          {"waiting", share.tally->waiting()}, {"limit", share.most.value_or(0)});
  if (!co_await share.room->wait_turn(token))
    co_return false;
  QV_INFO(log_targets::kServer, "Resumed reading a peer's connection",
          {"operation", "closing_share_room"}, {"session_id", session_id},
          {"waiting", share.tally->waiting()});
  co_return true;
}

}  // namespace qv_fs_snapshots_daemon::server
