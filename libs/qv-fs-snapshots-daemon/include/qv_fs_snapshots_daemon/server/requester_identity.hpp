#pragma once
// Whether a client may have the daemon (root) act for a user and group: a
// peer may ask only for its own uid, and for its own gid or one of its
// user's groups; root may ask for anyone. Requests that act on the whole
// machine are root's alone. Without peer credentials
// (standard-input mode) the daemon's own effective identity stands in for
// the peer.
//
//   auto allowed = authorize_requester_identity(
//       {.subject = "QuorvelFS FUSE mount", .action = "mount"}, {request.uid, request.gid}, peer);
//   if (!allowed) return error_reply(allowed.error());
//   // "QuorvelFS FUSE mount refused: peer uid 501 cannot mount for uid 502"

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"

namespace qv_fs_snapshots_daemon::server {

// The words of a refusal: "{subject} refused: peer uid {} cannot {action}
// {preposition} uid {}" (or "... gid {}").
struct IdentityRefusalWords {
  std::string_view subject;
  std::string_view action;
  std::string_view preposition = "for";
};

struct RequestedIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The groups the user database puts a user in (qv_platform's by default).
using GroupLookup = std::function<std::vector<gid_t>(uid_t)>;

[[nodiscard]] std::expected<void, qv_base::ErrorChain> authorize_requester_identity(
    IdentityRefusalWords words, RequestedIdentity requested, std::optional<PeerCredentials> peer,
    const GroupLookup& groups_of = {});

// The peer, or without credentials the daemon itself (its effective uid and
// gid), as every check here sees the requester.
[[nodiscard]] PeerCredentials requesting_identity(std::optional<PeerCredentials> peer);

// For what belongs to one user, such as a host it mounted: only that user
// (`owner`) or root may act on it. "{subject} refused: peer uid {requester}
// cannot {action} {preposition} uid {owner}".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> authorize_owning_requester(
    IdentityRefusalWords words, uid_t owner, uid_t requester);

// For what only root may have done, such as killing system processes: the
// peer (or, without credentials, the daemon itself) must be root.
// "{subject} refused: peer uid {} cannot {action}; only root may".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> authorize_root_requester(
    IdentityRefusalWords words, std::optional<PeerCredentials> peer);

}  // namespace qv_fs_snapshots_daemon::server
