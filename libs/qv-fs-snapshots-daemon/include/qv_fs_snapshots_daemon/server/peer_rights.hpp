#pragma once
// What a peer may do to a file with its own rights, judged by the daemon
// (root) from the file's owner, group and permission bits as the kernel
// judges an unprivileged process: the owner's bits when the peer owns the
// file, else the group's when the peer is in its group, else the others'.
// The peer's groups are its gid and those the user database gives its uid.
// Access control lists are not read, and the peer holds no capability.
//
//   const PeerRights peer = PeerRights::of({.uid = 501, .gid = 20});
//   if (!peer.may_search(directory_status)) ...   // closed to the peer

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"

namespace qv_fs_snapshots_daemon::server {

class PeerRights {
 public:
  PeerRights(RequestedIdentity identity, std::vector<gid_t> groups)
      : identity_(identity), groups_(std::move(groups)) {}
  // With the groups `groups_of` gives `identity.uid`; by default the user
  // database's.
  [[nodiscard]] static PeerRights of(RequestedIdentity identity, const GroupLookup& groups_of = {});

  [[nodiscard]] uid_t uid() const noexcept { return identity_.uid; }

  // Looking up a name in the directory.
  [[nodiscard]] bool may_search(const struct ::stat& directory) const;
  // Listing the directory and entering it.
  [[nodiscard]] bool may_list(const struct ::stat& directory) const;
  // Making a new name in the directory.
  [[nodiscard]] bool may_add_entries(const struct ::stat& directory) const;

 private:
  // Whether every permission of `wanted` (bits of the "other" class:
  // S_IROTH, S_IWOTH, S_IXOTH) is granted on a file with `status`.
  [[nodiscard]] bool granted(const struct ::stat& status, ::mode_t wanted) const;

  RequestedIdentity identity_;
  std::vector<gid_t> groups_;
};

}  // namespace qv_fs_snapshots_daemon::server
