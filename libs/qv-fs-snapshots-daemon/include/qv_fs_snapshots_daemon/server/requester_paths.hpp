#pragma once
// Directories the daemon (root) creates or adopts for a requesting user at a
// path the client chose: a mount point, a backstore root. Root must not be
// lured into creating or handing over directories where the requester could
// not have made them itself, nor tell it what lies where it cannot look:
//   - a requester other than root must reach the path by its own lookup
//     (peer_directory_access.hpp) first: behind a directory it cannot search,
//     every name gets the same answer, "cannot reach {path} for uid {uid}: a
//     directory on the way is closed to it", and an existing final directory
//     is adopted only when it is the one that lookup found;
//   - the path is walked one component at a time, links followed only where
//     the requester (or root) controls them;
//   - a missing component is created, and handed to the requester's uid and
//     gid, only inside a directory the requester owns or a sticky,
//     world-writable one (such as /tmp);
//   - an existing final directory is adopted only when the requester owns it.
// A requester of uid 0 may create a missing directory anywhere, but is held to
// the rest: a link another user planted in a shared directory such as /tmp,
// or a directory another user made there, is refused rather than taken over
// by root.
//
//   auto dir = prepare_requester_directory(mount_point, {request.uid, request.gid},
//                                          RequesterDirectoryMode::create, host);
//   if (!dir) return FuseError::runtime(dir.error());
//   // "refusing to create /srv/mnt for uid 501: /srv is owned by uid 0"

#include <expected>
#include <filesystem>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

enum class RequesterDirectoryMode : bool {
  check_only,  // walk and judge, create nothing
  create,      // create what is missing
};

// The final directory, opened (invalid in check_only mode when it does not
// exist yet), or a text naming the path and the owner that refused it.
[[nodiscard]] std::expected<qv_base::UniqueFd, qv_base::ErrorChain> prepare_requester_directory(
    const std::filesystem::path& path, RequestedIdentity requester, RequesterDirectoryMode mode,
    qv_platform::HostCalls& host);

// The directory at `path`, made where missing as above, held from then on:
// what the daemon goes on to do there it does through this descriptor.
[[nodiscard]] std::expected<HeldDirectory, qv_base::ErrorChain> hold_requester_directory(
    const std::filesystem::path& path, RequestedIdentity requester, qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::server
