#pragma once
// The lanes in which the daemon looks up and holds the paths a request
// names, each on a thread of its own, off the daemon's event loop: a peer
// may stall such a lookup for as long as it likes (a directory of its own
// FUSE mount whose server never answers, a directory lock it holds along
// the way), and then only its own request waits.
//
//   const PathLookupLanes::Turn turn = co_await lanes->take_turn(peer_uid);
//   ... look the path up on a thread of its own, holding `turn` until it ends ...
//
// A lookup that never ends keeps its thread, so each user has a lane of its
// own with room for `per_user` lookups at once: a lookup past that waits,
// on the event loop without blocking it, until one of the same user's ends.
// Root's requests (and the daemon's own, without a peer) have root's lane,
// which no other user's stalled lookups fill.
//
// Used on the daemon's one runtime thread only.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>

namespace qv_fs_snapshots_daemon::server {

// Lookups one user may have under way at once; a connection carries one
// request at a time, so a user's connection quota bounds those waiting.
inline constexpr std::size_t kPathLookupsPerUid = 8;

class PathLookupLanes : public std::enable_shared_from_this<PathLookupLanes> {
 public:
  // A place in a lane, given back when destroyed.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class PathLookupLanes;
    Turn(std::shared_ptr<PathLookupLanes> lanes, ::uid_t uid)
        : lanes_(std::move(lanes)), uid_(uid) {}

    std::shared_ptr<PathLookupLanes> lanes_;  // null once moved from
    ::uid_t uid_;
  };

  // Lanes with room for `per_user` lookups each (at least one).
  [[nodiscard]] static std::shared_ptr<PathLookupLanes> create(
      std::size_t per_user = kPathLookupsPerUid);

  // A place in `uid`'s lane, once there is room.
  [[nodiscard]] asio::awaitable<Turn> take_turn(::uid_t uid);

  PathLookupLanes(const PathLookupLanes&) = delete;
  PathLookupLanes& operator=(const PathLookupLanes&) = delete;

 private:
  explicit PathLookupLanes(std::size_t per_user) : per_user_(per_user) {}

  struct Lane {
    std::size_t under_way = 0;
    // Requests waiting for room, first come first; one whose request has
    // gone is skipped.
    std::deque<std::weak_ptr<asio::steady_timer>> waiting;
  };

  void give_back(::uid_t uid);

  std::size_t per_user_;
  std::map<::uid_t, Lane> lanes_;  // only lanes in use or waited for
};

}  // namespace qv_fs_snapshots_daemon::server
