#pragma once
// The daemon's one interpose host service: at most one active session, each
// served by an external `quorvelfs-daemon` over one repository. A request
// for the same repository (the same held directory) with the same hints
// gets the running session's status back; a different one starts a second
// session in a second slot and replaces the first only once the new host is
// ready, so a failed replacement leaves the first serving. A replacement
// whose runtime directory or socket would be the active session's is
// refused.
//
//   auto manager = QuorvelFsInterposeManager::create();
//   if (auto answered = co_await manager->answer_from_current(*repository, signature, 0, uid))
//     return *answered;   // the running session's status, or why it may not be replaced
//   auto places = hold_runtime_places(where, owner, host);   // only now
//   auto status = co_await manager->mount(order, logging, uid);   // status or InterposeError
//   co_await manager->unmount();
//
// A session belongs to the uid that asked for it: only that uid, or root,
// may unmount it, or replace it with a session for another repository
// ("QuorvelFS interpose unmount refused: peer uid {} cannot unmount the
// session mounted by uid {}", "QuorvelFS interpose mount refused: peer uid {}
// cannot replace the session mounted by uid {}").
//
// Mounts and unmounts are serialised by the operation lock, held across
// their waits; status takes only the slots lock and answers meanwhile. An
// unmount tells the sessions it ends to stop before it waits for the lock,
// so a mount waiting there for one of them to get ready gives up at once;
// root's mount does the same to another user's mount still waiting for its
// host, which it would replace once ready.
// The session's files are made in the requester's held directories, which
// may lie on its own FUSE mount: that happens off the event loop, in the
// requester's lane of `lanes`, and outside the operation lock, so only the
// request itself waits for a mount whose server never answers, and a later
// mount naming the same runtime directory or socket, which waits for it to
// end and is then judged as it would have been behind it.
// A session leaves its slot only once its supervisor has finished.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "qv_fs_snapshots_daemon/interpose_manager/held_repository.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_timing.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/managed_interpose_session.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_loop.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {
class PathLookupLanes;
}  // namespace qv_fs_snapshots_daemon::server

namespace qv_fs_snapshots_daemon::interpose_manager::platform {

class QuorvelFsInterposeManager {
 public:
  // A manager with both slots empty, working in the requesters' held
  // directories in `lanes` (none: lanes of its own).
  [[nodiscard]] static std::shared_ptr<QuorvelFsInterposeManager> create(
      InterposeTiming timing = {},
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls(),
      std::shared_ptr<server::PathLookupLanes> lanes = nullptr);
  ~QuorvelFsInterposeManager();

  // The ready session's status, or the first failure. A mount that fails
  // before its session is started leaves both slots as they were; a session
  // that does not become ready is stopped and cleaned up before the error
  // is returned.
  // `mounted_by`: the uid asking, whose session a new one will be. A
  // candidate sharing the active session's runtime directory or socket is
  // Runtime "cannot transactionally replace interpose session for …".
  [[nodiscard]] asio::awaitable<std::expected<types::QuorvelFsInterposeStatusData, InterposeError>>
  mount(InterposeMountOrder order, LoggingSettings logging, ::uid_t mounted_by = 0);
  // What the running session answers a request before any of its places is
  // held: its status once ready when the request repeats it (the same
  // repository directory, the same hints), or the refusal to replace it for
  // a uid that may not; nothing when the request must go on to mount.
  // Meanwhile a mount in progress is not waited for: mount judges again.
  [[nodiscard]] asio::awaitable<
      std::optional<std::expected<types::QuorvelFsInterposeStatusData, InterposeError>>>
  answer_from_current(const HeldRepository& repository, MountHintSignature hints,
                      std::uint32_t mount_timeout_ms, ::uid_t mounted_by);
  // Stops both sessions at once; nothing running is success. A `requester`
  // other than root and the owner of a session not already being stopped is
  // Refused, and nothing is stopped. A session
  // whose stop is not confirmed in time stays, cancelled: Runtime with
  // "current interpose session: {}" / "pending interpose session: {}"
  // joined by "; ".
  [[nodiscard]] asio::awaitable<std::expected<void, InterposeError>> unmount(::uid_t requester = 0);
  // The active session's status (the pending one's while none is active),
  // or unmounted with the default runtime directory.
  [[nodiscard]] asio::awaitable<types::QuorvelFsInterposeStatusData> status();
  // Stops the pending session, if any, and empties its slot.
  [[nodiscard]] asio::awaitable<std::expected<void, InterposeError>> cleanup_pending();

 private:
  struct State;
  using SessionPtr = std::shared_ptr<ManagedInterposeSession>;
  struct Slots {
    SessionPtr current;
    SessionPtr pending;
  };
  QuorvelFsInterposeManager(InterposeTiming timing, std::shared_ptr<qv_platform::HostCalls> host,
                            std::shared_ptr<server::PathLookupLanes> lanes);

  // Under the operation lock: settles what earlier operations left, then
  // what the running session answers a candidate at `candidate` (its
  // status when the same, a refusal), or nothing when it may go on.
  [[nodiscard]] asio::awaitable<
      std::optional<std::expected<types::QuorvelFsInterposeStatusData, InterposeError>>>
  judge_locked(const InterposeSessionRequest& request, const RuntimePlaceKey& candidate,
               const RuntimeLocations& shown);
  // Under the operation lock, once judged: starts the session on its
  // prepared files and makes it the active one once ready.
  [[nodiscard]] asio::awaitable<std::expected<types::QuorvelFsInterposeStatusData, InterposeError>>
  start_locked(InterposeSessionRequest request, std::shared_ptr<const InterposeRuntimePaths> paths,
               LoggingSettings logging);
  // InterposeRuntimePaths::prepare in the requester's lane, off the event
  // loop; Io also when no thread could be started for it.
  [[nodiscard]] asio::awaitable<
      std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError>>
  prepare_off_loop(InterposeRuntimePlaces places, const InterposeSessionRequest& request);
  // The request's timeout, or the manager's default for 0.
  [[nodiscard]] std::uint32_t timeout_or_default(std::uint32_t mount_timeout_ms) const;
  // Stops a current session left cancelled by an earlier shutdown.
  [[nodiscard]] asio::awaitable<std::expected<void, InterposeError>> settle_cancelled_current();
  // Both slots' sessions, when `requester` may stop each; Refused else.
  [[nodiscard]] asio::awaitable<std::expected<Slots, InterposeError>> stoppable_by(
      ::uid_t requester);
  // Tells another user's session still waiting for its host to stop, when
  // root's `request` would replace it once ready anyway.
  [[nodiscard]] asio::awaitable<void> stop_peers_pending_for(const InterposeSessionRequest& request,
                                                             const RuntimePlaceKey& candidate);
  // Empties the slot when it still holds `session`.
  [[nodiscard]] asio::awaitable<void> release(SessionPtr State::*slot, const SessionPtr& session);

  InterposeTiming timing_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  std::shared_ptr<server::PathLookupLanes> lanes_;
  std::uint64_t backstore_sequence_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
