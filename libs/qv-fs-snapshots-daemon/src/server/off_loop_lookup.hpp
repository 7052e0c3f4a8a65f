#pragma once
// Looks up and holds the paths a request names on a thread of its own, in
// the requester's lane (path_lookup_lanes.hpp): only the request waits for a
// lookup its peer stalls, never the daemon's event loop. So does every later
// call on a place the peer could reach (a status, a new entry, a change of
// owner): its file system may be the peer's to answer.
//
//   auto held = co_await look_up_off_loop<Held>(lanes, peer, [path, host] { return hold(path); });
//   if (!held) return error_reply("... " + held.error().with_causes());   // no thread
//
// The work holds copies (or shared handles) of what it uses: a lookup that
// never ends outlives the request if the daemon stops meanwhile.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "operations/blocking_task.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"

namespace qv_fs_snapshots_daemon::server {

// In `uid`'s lane: for work on places a request already holds, done where
// only the request is known by the uid it came from.
template <class Result>
asio::awaitable<operations::BlockingOutcome<Result>> look_up_off_loop(
    std::shared_ptr<PathLookupLanes> lanes, ::uid_t uid, std::function<Result()> work) {
  const PathLookupLanes::Turn turn = co_await lanes->take_turn(uid);
  co_return co_await operations::run_blocking_task<Result>(std::move(work));
}

template <class Result>
asio::awaitable<operations::BlockingOutcome<Result>> look_up_off_loop(
    RequesterLane lane, std::function<Result()> work) {
  co_return co_await look_up_off_loop<Result>(std::move(lane.lanes), lane.uid, std::move(work));
}

template <class Result>
asio::awaitable<operations::BlockingOutcome<Result>> look_up_off_loop(
    std::shared_ptr<PathLookupLanes> lanes, std::optional<PeerCredentials> peer,
    std::function<Result()> work) {
  co_return co_await look_up_off_loop<Result>(
      std::move(lanes), requesting_identity(peer).effective_uid, std::move(work));
}

}  // namespace qv_fs_snapshots_daemon::server
