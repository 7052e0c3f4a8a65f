#pragma once
// Who asked the daemon to start a child, a sandboxed launch or an elevated
// run: the peer, whose rights the child's session socket is connected with,
// and the place the child's session holds among that user's sessions
// (ActiveSessions).
//
//   auto slot = sessions->reserve(peer.effective_uid, limit);
//   if (!slot) return error_reply("... has too many running sandbox sessions ...");
//   co_await launch_quorvelfs_sandbox(request, fds, sessions, {peer, std::move(slot)});

#include <sys/types.h>

#include <optional>

#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_platform/connect_as.hpp"

namespace qv_fs_snapshots_daemon::server {

struct LaunchRequester {
  // The peer of the connection; the daemon itself for a request that came
  // without one.
  PeerCredentials identity;
  // Registered with the child's session; none: the session is not counted.
  std::optional<SessionSlot> slot = std::nullopt;
};

// The rights a root daemon (effective uid `daemon_euid`) connects the
// session socket of `requester`'s child with: the requester's uid, gid and
// user-database groups. None, the daemon's own, when the daemon is not root
// (it has no rights beyond its own user's) or the requester is root.
[[nodiscard]] std::optional<qv_platform::ConnectIdentity> session_socket_identity(
    const LaunchRequester& requester, uid_t daemon_euid);

}  // namespace qv_fs_snapshots_daemon::server
