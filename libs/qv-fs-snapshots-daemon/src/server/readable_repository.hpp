#pragma once
// Holds an interpose mount's repository root for a peer, on the lookup
// thread of its request (off_loop_lookup.hpp), as the directory the peer's
// own lookup found.

#include <expected>
#include <memory>
#include <string>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/held_repository.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// An interpose mount's repository root and who asks for it, copied for a
// lookup that may outlive the request.
struct RepositoryAsk {
  types::ByteString repo_root;
  RequestedIdentity owner;
  PeerCredentials requester;
  std::string session_id;
};

using HeldRepository = std::shared_ptr<const interpose_manager::platform::HeldRepository>;

// Root serves the tree to the peer: the peer must be able to read it
// itself, and must learn nothing of what it could not look at. The peer's
// own lookup comes first, so a path inside a closed directory is refused
// whether or not it exists; the directory held afterwards must be the one
// that lookup found, and from then on only the held directory is used.
// The reply to send instead when it is refused or cannot be held.
[[nodiscard]] std::expected<HeldRepository, types::Response> hold_readable_repository(
    const RepositoryAsk& ask, qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::server
