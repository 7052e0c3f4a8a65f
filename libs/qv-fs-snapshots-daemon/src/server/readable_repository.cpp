/*
 * Holds a repository root for an interpose mount only if the asking peer could read it. For a peer
 * other than root, the path is first looked up with the peer's rights, then opened by the daemon,
 * and the two results are compared. The order matters: the first lookup limits what an error may
 * tell the peer, and the comparison catches a path that changed between the two steps.
 */
#include "readable_repository.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {

std::expected<HeldRepository, types::Response> hold_readable_repository(
    const RepositoryAsk& ask, qv_platform::HostCalls& host) {
  // The single answer to a permission failure, so the peer cannot tell from it which check
  // refused. The log entry also carries the session and the requested owner.
  const auto refuse_unreadable = [&]() -> std::unexpected<types::Response> {
    const std::string refusal = "QuorvelFS interpose mount refused: peer uid " +
                                std::to_string(ask.requester.effective_uid) +
                                " cannot read the repository root " +
                                types::lossy_text(ask.repo_root);
    QV_WARN(log_targets::kServer, "Rejected interpose mount request",
            {"operation", "handle_mount_quorvelfs_interpose_denied"},
            {"session_id", ask.session_id}, {"requested_uid", ask.owner.uid},
            {"requested_gid", ask.owner.gid}, {"reason", refusal});
    return std::unexpected(types::error_reply(refusal));
  };
  std::optional<PeerLookup> lookup;
  // Empty for a root peer, which turns off the peer checks below. The rights come from the
  // requester's effective ids, not from `ask.owner`.
  const std::optional<PeerRights> reader =
      ask.requester.effective_uid == 0
          ? std::nullopt
          : std::optional(PeerRights::of(
                {.uid = ask.requester.effective_uid, .gid = ask.requester.effective_gid}));
  if (reader) {
    const auto root = interpose_manager::platform::path_from_bytes(ask.repo_root);
    // Bytes that make no path leave `lookup` empty: hold_repository's own error is then passed on,
    // and should it succeed, the last check refuses.
    if (root)
      lookup = peer_lookup(*root, *reader, host);
    if (lookup && lookup->closed)
      return refuse_unreadable();
  }
  auto repository = interpose_manager::platform::hold_repository(ask.repo_root, host);
  if (!repository) {
    // Root opened the path itself, and may have found what the peer swapped
    // in since its own lookup: the peer is told only what that lookup found.
    if (reader && lookup && lookup->found && S_ISDIR(lookup->found->st_mode))
      return refuse_unreadable();
    // Replaces the daemon's error with one built from the peer's lookup: a file found there gives
    // "is not a directory", nothing found gives "does not exist".
    if (reader && lookup) {
      const std::string shown = types::lossy_text(ask.repo_root);
      repository = std::unexpected(interpose_manager::platform::InterposeError::runtime(
          lookup->found ? "repository root is not a directory: " + shown
                        : "repository root does not exist: " + shown));
    }
    const std::string error = repository.error().display();
    QV_DEBUG(log_targets::kServer, "Interpose mount request failed",
             {"operation", "handle_mount_quorvelfs_interpose_error"},
             {"session_id", ask.session_id}, {"error", error});
    return std::unexpected(types::error_reply(error));
  }
  if (reader) {
    // The status of the directory actually held, not a new look at the path. It must be the very
    // one the peer's lookup reached, and listing is judged on it because that lookup checked only
    // the directories leading to it.
    const struct ::stat& held = (*repository)->directory.status;
    if (!lookup || !lookup->found || !same_file(*lookup->found, held) || !reader->may_list(held))
      return refuse_unreadable();
  }
  return *std::move(repository);
}

}  // namespace qv_fs_snapshots_daemon::server
