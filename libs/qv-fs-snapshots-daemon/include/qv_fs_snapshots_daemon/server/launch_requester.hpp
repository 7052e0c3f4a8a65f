#pragma once
// Who asked the daemon to start a child, a sandboxed launch or an elevated
// run: the peer, and the place the child's session holds among that user's
// sessions (ActiveSessions).
//
//   auto slot = sessions->reserve(peer.effective_uid, limit);
//   if (!slot) return error_reply("... has too many running sandbox sessions ...");
//   co_await launch_quorvelfs_sandbox(request, fds, sessions, {peer, std::move(slot)});

#include <optional>

#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"

namespace qv_fs_snapshots_daemon::server {

struct LaunchRequester {
  // The peer of the connection; the daemon itself for a request that came
  // without one.
  PeerCredentials identity;
  // Registered with the child's session; none: the session is not counted.
  std::optional<SessionSlot> slot = std::nullopt;
};

}  // namespace qv_fs_snapshots_daemon::server
