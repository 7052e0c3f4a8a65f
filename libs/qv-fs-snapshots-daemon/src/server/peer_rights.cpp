/*
 * Judges from a directory's owner, group and mode bits what an identity may do there. The groups
 * are gathered once in of(), and each question then passes the bits it needs, search among them,
 * to granted().
 */
#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"

#include <algorithm>

#include "qv_platform/host_paths.hpp"

namespace qv_fs_snapshots_daemon::server {

PeerRights PeerRights::of(RequestedIdentity identity, const GroupLookup& groups_of) {
  // An empty `groups_of` falls back to the user database.
  return {identity,
          groups_of ? groups_of(identity.uid) : qv_platform::user_database_groups(identity.uid)};
}

bool PeerRights::may_search(const struct ::stat& directory) const {
  return granted(directory, S_IXOTH);
}

bool PeerRights::may_list(const struct ::stat& directory) const {
  return granted(directory, S_IROTH | S_IXOTH);
}

bool PeerRights::may_add_entries(const struct ::stat& directory) const {
  return granted(directory, S_IWOTH | S_IXOTH);
}

bool PeerRights::granted(const struct ::stat& status, ::mode_t wanted) const {
  ::mode_t bits = status.st_mode & S_IRWXO;
  // One class decides, with no falling back: owner, else group, else others. An owner facing mode
  // 0077 gets 0, though others have every bit. The shifts line the class up with the S_I*OTH bits:
  // for a group member, 0750 gives 050 >> 3 = 5, enough to list but not to add entries.
  if (status.st_uid == identity_.uid)
    bits = (status.st_mode & S_IRWXU) >> 6;
  else if (status.st_gid == identity_.gid ||
           std::ranges::find(groups_, status.st_gid) != groups_.end())
    bits = (status.st_mode & S_IRWXG) >> 3;
  return (bits & wanted) == wanted;
}

}  // namespace qv_fs_snapshots_daemon::server
