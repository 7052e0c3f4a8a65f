#pragma once
// The lanes in which the daemon does, each on a thread of its own, off the
// daemon's event loop, the work of a request that its peer may hold up or
// make as big as it likes: looking up and holding the paths a request names
// (a directory of the peer's own FUSE mount whose server never answers, a
// directory lock it holds along the way), and starting a child (the
// pointers to a hundred thousand strings, the child's creation, which waits
// while the peer stops the child on its way, and the freeing of the
// strings). Then only the peer's own request waits.
//
//   const PathLookupLanes::Turn turn = co_await lanes->take_turn(peer_uid);
//   ... the work, on a thread of its own, holding `turn` until it ends ...
//
// Work that never ends keeps its thread, so each user has a lane of its
// own with room for `per_user` pieces at once: one past that waits, on the
// event loop without blocking it, until one of the same user's ends.
// Root's requests (and the daemon's own, without a peer) have root's lane,
// which no other user's stalled work fills.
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

// Lookups and child starts one user may have under way at once; a
// connection carries one request at a time, so a user's connection quota
// bounds those waiting.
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

// One user's lane: where the later work on what that user's request holds
// runs (a mount's supervisor looking at the mount point again, say).
struct RequesterLane {
  std::shared_ptr<PathLookupLanes> lanes;
  ::uid_t uid = 0;
};

}  // namespace qv_fs_snapshots_daemon::server
