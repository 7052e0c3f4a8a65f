/*
 * Decides by effective ids whether a peer may act for a given user and group, or do what only root
 * may; uid 0 passes each check. Where the peer is optional, its absence means this process's own
 * ids. A refusal is one sentence made of the caller's words and the uids or gid concerned.
 */
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"

#include <algorithm>

#include "qv_platform/host_paths.hpp"

namespace qv_fs_snapshots_daemon::server {

PeerCredentials requesting_identity(std::optional<PeerCredentials> peer) {
  // Without a peer, a process running as root yields uid 0, which both callers below let through;
  // a caller that must not allow that has to test for the missing peer first.
  return peer.value_or(PeerCredentials{.effective_uid = qv_platform::effective_uid(),
                                       .effective_gid = qv_platform::effective_gid()});
}

std::expected<void, qv_base::ErrorChain> authorize_owning_requester(IdentityRefusalWords words,
                                                                    uid_t owner, uid_t requester) {
  if (requester == 0 || requester == owner)
    return {};
  return std::unexpected(
      qv_base::ErrorChain(std::string(words.subject) + " refused: peer uid " +
                          std::to_string(requester) + " cannot " + std::string(words.action) + " " +
                          std::string(words.preposition) + " uid " + std::to_string(owner)));
}

std::expected<void, qv_base::ErrorChain> authorize_root_requester(
    IdentityRefusalWords words, std::optional<PeerCredentials> peer) {
  const PeerCredentials who = requesting_identity(peer);
  if (who.effective_uid == 0)
    return {};
  return std::unexpected(qv_base::ErrorChain(std::string(words.subject) + " refused: peer uid " +
                                             std::to_string(who.effective_uid) + " cannot " +
                                             std::string(words.action) + "; only root may"));
}

std::expected<void, qv_base::ErrorChain> authorize_requester_identity(
    IdentityRefusalWords words, RequestedIdentity requested, std::optional<PeerCredentials> peer,
    const GroupLookup& groups_of) {
  const PeerCredentials who = requesting_identity(peer);
  if (who.effective_uid == 0)
    return {};
  const auto refusal = [&](std::string_view kind, unsigned value) {
    return std::unexpected(qv_base::ErrorChain(
        std::string(words.subject) + " refused: peer uid " + std::to_string(who.effective_uid) +
        " cannot " + std::string(words.action) + " " + std::string(words.preposition) + " " +
        std::string(kind) + " " + std::to_string(value)));
  };
  // The uid is settled before the gid: no group membership lets a peer act as another user.
  if (requested.uid != who.effective_uid)
    return refusal("uid", requested.uid);
  if (requested.gid == who.effective_gid)
    return {};
  // Reached only for a gid other than the peer's effective one. Peer 501 with gid 20 asking for
  // gid 80 passes only if 80 is among the groups found for uid 501; an empty list refuses it.
  const std::vector<gid_t> groups = groups_of
                                        ? groups_of(who.effective_uid)
                                        : qv_platform::user_database_groups(who.effective_uid);
  if (std::ranges::find(groups, requested.gid) == groups.end())
    return refusal("gid", requested.gid);
  return {};
}

}  // namespace qv_fs_snapshots_daemon::server
