/*
 * Derives the identity for connecting to a session socket from the requester's effective uid and
 * gid and the groups looked up for them.
 */
#include "qv_fs_snapshots_daemon/server/launch_requester.hpp"

#include "launch_request_values.hpp"

namespace qv_fs_snapshots_daemon::server {

std::optional<qv_platform::ConnectIdentity> session_socket_identity(
    const LaunchRequester& requester, uid_t daemon_euid) {
  const PeerCredentials& peer = requester.identity;
  // An identity is given only when the daemon is root and the peer is not; a daemon with euid 501,
  // or a peer with uid 0, gets nullopt.
  if (daemon_euid != 0 || peer.effective_uid == 0)
    return std::nullopt;
  return qv_platform::ConnectIdentity{
      .uid = peer.effective_uid,
      .gid = peer.effective_gid,
      .groups = launch_values::groups_for(peer.effective_uid, peer.effective_gid)};
}

}  // namespace qv_fs_snapshots_daemon::server
