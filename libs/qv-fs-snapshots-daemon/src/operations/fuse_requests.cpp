/*
 * Answers FUSE mount, unmount and status requests by turning what the fuse manager returns into
 * replies. A mount goes through stages: the requester is authorized, the manager is asked whether
 * its current mount already answers, and only otherwise are the places looked up off the event
 * loop and passed on to be mounted. No state is kept here between requests; it lives in the
 * manager.
 */
#include "qv_fs_snapshots_daemon/operations/fuse_requests.hpp"

#include <functional>
#include <memory>
#include <string>

#include "log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_mount_places.hpp"
#include "qv_trace/trace.hpp"
#include "server/off_loop_lookup.hpp"

namespace qv_fs_snapshots_daemon::operations {

// A coroutine: request, host and lookups are taken by value and so last across its suspensions.
// The manager and the characters behind session_id are only referred to, and the caller must keep
// them alive until the reply is there.
asio::awaitable<types::Response> handle_mount_quorvelfs_fuse(
    fuse_manager::QuorvelFsFuseManager& manager, std::shared_ptr<qv_platform::HostCalls> host,
    std::shared_ptr<server::PathLookupLanes> lookups, types::QuorvelFsFuseMountRequest request,
    std::string_view session_id, std::optional<server::PeerCredentials> peer,
    const server::GroupLookup& groups_of) {
  // Made now because `request` is moved into the mount before the last log line needs the text. It
  // serves the logs only; the lookup works from the request itself.
  const std::string mount_point = types::lossy_text(request.mount_point);
  QV_DEBUG(log_targets::kOperations, "Handling FUSE mount request",
           {"operation", "handle_mount_quorvelfs_fuse"}, {"session_id", session_id},
           {"mount_point", mount_point}, {"timeout_ms", request.mount_timeout_ms});
  // Comes before the manager is asked and before any place is looked up, so a refused requester
  // sets off neither.
  auto allowed = server::authorize_requester_identity(
      {.subject = "QuorvelFS FUSE mount", .action = "mount"},
      {.uid = request.uid, .gid = request.gid}, peer, groups_of);
  if (!allowed) {
    QV_WARN(log_targets::kOperations, "Rejected FUSE mount request",
            {"operation", "handle_mount_quorvelfs_fuse_denied"}, {"session_id", session_id},
            {"requested_uid", request.uid}, {"requested_gid", request.gid},
            {"reason", allowed.error().with_causes()});
    co_return types::error_reply(allowed.error());
  }
  // A repeated request is the running mount's: its places are not looked
  // up again (the mount point leads into the host's own file system now).
  std::optional<std::expected<types::QuorvelFsFuseStatusData, fuse_manager::FuseError>> mounted =
      co_await manager.answer_from_current(request);
  // The outer optional is empty only when the manager had no answer. An error from it is an answer
  // too, and skips the lookup and the mount.
  if (!mounted) {
    // Every place the request names is checked and held here, for the
    // requester, off the event loop; from then on only the held places are
    // used.
    using Places = std::expected<fuse_manager::FuseMountPlaces, fuse_manager::FuseError>;
    // The closure owns a copy of the request and a share of the host, so while it runs elsewhere
    // it needs nothing from this frame. The original request is still wanted for the mount below.
    std::function<Places()> hold = [request, host] {
      return fuse_manager::hold_fuse_mount_places(request, *host);
    };
    auto held = co_await server::look_up_off_loop(std::move(lookups), peer, std::move(hold));
    // Folds two failures into one: `held` is an error when the lookup gave no result, while *held
    // may itself carry the FuseError met in holding the places. After this only `places` is left
    // to test.
    Places places = held
                        ? *std::move(held)
                        : std::unexpected(fuse_manager::FuseError::runtime(
                              "failed to prepare FUSE mount point: " + held.error().with_causes()));
    if (places) {
      // The uid passed on is derived from the peer, not read from the request's own uid field.
      mounted = co_await manager.mount(std::move(request), *std::move(places),
                                       server::requesting_identity(peer).effective_uid);
    } else {
      mounted = std::unexpected(places.error());
    }
  }
  // By now `mounted` has a value on every path, so this tests the inner result: errors from the
  // current mount, the places and the new mount all end in the same reply.
  if (!*mounted) {
    const std::string error = mounted->error().display();
    QV_DEBUG(log_targets::kOperations, "FUSE mount request failed",
             {"operation", "handle_mount_quorvelfs_fuse_error"}, {"session_id", session_id},
             {"error", error});
    co_return types::error_reply(error);
  }
  QV_DEBUG(log_targets::kOperations, "FUSE mount request completed successfully",
           {"operation", "handle_mount_quorvelfs_fuse_success"}, {"session_id", session_id},
           {"mount_point", mount_point}, {"state", (*mounted)->state});
  co_return types::response::FuseStatus{**std::move(mounted)};
}

// There is no request body to name a user, so the peer's effective uid is all the manager is
// given. Success carries no status data.
asio::awaitable<types::Response> handle_unmount_quorvelfs_fuse(
    fuse_manager::QuorvelFsFuseManager& manager, std::optional<server::PeerCredentials> peer) {
  QV_DEBUG(log_targets::kOperations, "Handling FUSE unmount request",
           {"operation", "handle_unmount_quorvelfs_fuse"});
  const auto unmounted = co_await manager.unmount(server::requesting_identity(peer).effective_uid);
  if (!unmounted) {
    const std::string error = unmounted.error().display();
    QV_DEBUG(log_targets::kOperations, "FUSE unmount request failed",
             {"operation", "handle_unmount_quorvelfs_fuse_error"}, {"error", error});
    co_return types::error_reply(error);
  }
  QV_DEBUG(log_targets::kOperations, "FUSE unmount request completed successfully",
           {"operation", "handle_unmount_quorvelfs_fuse_success"});
  co_return types::success_reply();
}

// status() returns plain data and not an expected, so there is no error branch; the reply has the
// same type as that of a successful mount.
asio::awaitable<types::Response> handle_status_quorvelfs_fuse(
    fuse_manager::QuorvelFsFuseManager& manager) {
  QV_DEBUG(log_targets::kOperations, "Handling FUSE status request",
           {"operation", "handle_status_quorvelfs_fuse"});
  auto status = co_await manager.status();
  // Has to come before the reply, which moves `status` away.
  QV_DEBUG(log_targets::kOperations, "FUSE status request completed",
           {"operation", "handle_status_quorvelfs_fuse_response"},
           {"mount_point", types::lossy_text(status.mount_point)}, {"state", status.state});
  co_return types::response::FuseStatus{std::move(status)};
}

}  // namespace qv_fs_snapshots_daemon::operations
