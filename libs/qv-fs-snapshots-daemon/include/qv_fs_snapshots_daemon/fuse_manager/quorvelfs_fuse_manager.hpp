#pragma once
// The daemon's one FUSE mount service: at most one mount at a time, served by
// the external `quorvelfs-fuse-host`. A mount is identified by its whole
// request (after the 15000 ms default readiness limit is applied): an
// identical request gets the running mount's status back, a different one
// AlreadyMounted. A mount is reported only once its host is ready; a start
// that does not become ready is torn down before the error is returned.
//
// The places a new mount uses are held by the caller where the request was
// authorized (hold_fuse_mount_places); the manager never looks up a path of
// the request. A repeated request is answered before anything is held, so
// the running mount's own directory is never walked into.
//
//   auto manager = QuorvelFsFuseManager::with_log_level("info");
//   if (auto answered = co_await manager->answer_from_current(request)) return *answered;
//   auto places = hold_fuse_mount_places(request, host);
//   auto status = co_await manager->mount(request, *std::move(places));
//   co_await manager->unmount();
//
// A mount belongs to the uid that asked for it: only that uid, or root, may
// unmount it ("QuorvelFS FUSE unmount refused: peer uid {} cannot unmount the
// host mounted by uid {}").
//
// The three operations run on the daemon's runtime and are serialised by
// the manager's lock, except mount's readiness wait, during which status and
// unmount proceed. Lock order: the manager's lock, then a mount's status.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qv_fs_snapshots_daemon/fuse_manager/fuse_error.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_mount_places.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_timing.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/managed_fuse_mount.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/path_lookup_lanes.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {

class QuorvelFsFuseManager {
 public:
  // `host_log_level` reaches every host in its log-filter variable. A
  // mount's supervisor looks at its mount point again in the lane of the
  // uid it is for, in `lanes` (none: lanes of its own).
  [[nodiscard]] static std::shared_ptr<QuorvelFsFuseManager> with_log_level(
      std::string host_log_level, FuseTiming timing = {},
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls(),
      std::shared_ptr<server::PathLookupLanes> lanes = nullptr);
  ~QuorvelFsFuseManager();

  // The answer the mount in the slot gives `request`: its status when the
  // request is the same, AlreadyMounted when it differs, nothing when the
  // slot is empty.
  [[nodiscard]] asio::awaitable<
      std::optional<std::expected<types::QuorvelFsFuseStatusData, FuseError>>>
  answer_from_current(types::QuorvelFsFuseMountRequest request);
  // `places`: what `request` names, held for it. `mounted_by`: the uid
  // asking, whose mount a new one will be.
  [[nodiscard]] asio::awaitable<std::expected<types::QuorvelFsFuseStatusData, FuseError>> mount(
      types::QuorvelFsFuseMountRequest request, FuseMountPlaces places, ::uid_t mounted_by = 0);
  // Stops the mount and empties the slot; nothing mounted is success. A
  // `requester` other than root and the mount's owner is Refused. When the
  // supervisor does not finish in time the mount stays, torn down, and
  // blocks new mounts until an unmount finds it finished.
  [[nodiscard]] asio::awaitable<std::expected<void, FuseError>> unmount(::uid_t requester = 0);
  // The mount's status, or Unmounted with the runtime directory's paths.
  [[nodiscard]] asio::awaitable<types::QuorvelFsFuseStatusData> status();

 private:
  struct State;
  QuorvelFsFuseManager(std::string host_log_level, FuseTiming timing,
                       std::shared_ptr<qv_platform::HostCalls> host,
                       std::shared_ptr<server::PathLookupLanes> lanes);

  // The request with the manager's default readiness limit in place of 0.
  [[nodiscard]] types::QuorvelFsFuseMountRequest with_default_timeout(
      types::QuorvelFsFuseMountRequest request) const;
  // answer_from_current, with the lock held.
  [[nodiscard]] std::optional<std::expected<types::QuorvelFsFuseStatusData, FuseError>>
  answer_from_current_locked(const types::QuorvelFsFuseMountRequest& request) const;
  // Steps 3 to 10 of a mount, under the lock: the mount to wait for, or the
  // status of a mount reused.
  using Started = std::variant<std::shared_ptr<ManagedFuseMount>, types::QuorvelFsFuseStatusData>;
  [[nodiscard]] asio::awaitable<std::expected<Started, FuseError>> start_or_reuse(
      const types::QuorvelFsFuseMountRequest& request, FuseMountPlaces places, ::uid_t mounted_by);

  std::string host_log_level_;
  FuseTiming timing_;
  std::shared_ptr<qv_platform::HostCalls> host_;
  std::shared_ptr<server::PathLookupLanes> lanes_;
  std::unique_ptr<State> state_;
};

}  // namespace qv_fs_snapshots_daemon::fuse_manager
