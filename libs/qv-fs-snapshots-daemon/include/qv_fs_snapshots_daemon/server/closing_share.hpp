#pragma once
// One peer user's share of the descriptors it sent the daemon that are not
// the requests' and still wait to close. Such a close may never end (a file
// on the peer's own FUSE mount whose server never answers FLUSH), and it
// holds one of that peer's own closing threads while it waits (the
// descriptor itself left the daemon's table as the close began): a peer
// that kept sending them would have the daemon start thread after thread.
// So once its share is full the daemon takes nothing more from that peer's
// connections, neither bytes nor descriptors, until some of its closes end;
// what the peer sends meanwhile waits in its own socket buffers, counted
// against its own limits, and every other peer is served on.
//
//   const ClosingShare share = shares.share_of(uid);
//   qv_platform::close_without_waiting(received.descriptors, share.tally);
//   if (!co_await wait_for_room(share, token, session_id)) co_return;   // shutdown
//
// Copies share one tally: every connection of one user counts together,
// and closes on the same threads.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "qv_fs_snapshots_daemon/server/closing_room.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_fs_snapshots_daemon/server/received_fd_guard.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_platform/close_without_waiting.hpp"

namespace qv_fs_snapshots_daemon::server {

// As many as every connection a user may hold can hand to its requests at
// once. A peer that sends only what its requests take reaches it only on a
// file system slow to close them: each request closes as many, and one
// whose frame is not whole at once as many again (the table's copies, as it
// sets its descriptors aside). One message more (up to 253) may arrive
// past it, so one peer holds about 450 at most, under half the
// common limit of 1024 descriptors a daemon starts with.
inline constexpr std::size_t kMostWaitingClosesPerUid =
    kMaxConnectionsPerUid * kMaxDescriptorsARequestTakes;

// The most closing threads of one peer user: all it can have waiting to
// close, so none of its descriptors ever waits open in the daemon's table
// for a thread, where a launch's fork would inherit it and its exec would
// wait on that close in turn. A full share, plus what one receive past it
// brings, plus the descriptors its
// requests took and the copies a launch made of them, both closed once the
// request is done, whether the share is full or not.
inline constexpr std::size_t kMostClosingThreadsPerUid =
    kMostWaitingClosesPerUid + kMostDescriptorsAReceiveBrings +
    2 * kMaxConnectionsPerUid * kMaxDescriptorsARequestTakes;

struct ClosingShare {
  std::shared_ptr<qv_platform::ClosingTally> tally =
      std::make_shared<qv_platform::ClosingTally>(kMostClosingThreadsPerUid);
  // None: unbounded, as root's is; whatever root sends is its own to send,
  // and past its most closing threads, its own to wait for.
  std::optional<std::size_t> most = kMostWaitingClosesPerUid;
  // Where its connections wait for room, woken as closes end; one for all
  // the copies of a share.
  std::shared_ptr<ClosingRoom> room = std::make_shared<ClosingRoom>(tally, most);

  [[nodiscard]] bool full() const noexcept { return most && tally->waiting() >= *most; }
};

// Waits, taking nothing from the connection, while `share` is full or other
// connections of its user came first: true once it has room and its turn,
// false when shutdown came first. Logs once, with the session's id, why the
// connection is not read.
[[nodiscard]] asio::awaitable<bool> wait_for_room(const ClosingShare& share,
                                                  const ShutdownToken& token,
                                                  std::string_view session_id);

}  // namespace qv_fs_snapshots_daemon::server
