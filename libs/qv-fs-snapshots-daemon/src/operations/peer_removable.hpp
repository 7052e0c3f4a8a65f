#pragma once
// Whether a peer could empty a directory tree with its own rights, judged by
// the daemon (root) before it removes the tree for the peer in one step (a
// subvolume deletion), as unlink and rmdir judge each name: a name goes
// when the peer may write and search its directory, and, in a sticky
// directory, owns the name or the directory; a directory with names in it
// must also be listable, so that they can be found and removed first. A
// directory the peer owns counts as open to it, since it may change its
// mode.
//
//   auto found = first_unremovable(host, subvolume.fd.get(), "/data/ws/a", rights);
//   if (found && *found) refuse(found->shown, found->owner);
//
// The walk holds a directory descriptor per level it is below, never a
// path, follows no link, and looks at most kMaxCheckedDepth levels down:
// a tree deeper than that is reported as such rather than walked.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

inline constexpr std::size_t kMaxCheckedDepth = 256;

struct Unremovable {
  enum class Why : bool { rights, depth };
  Why why = Why::rights;
  std::filesystem::path shown;  // the entry, under the `shown` path of the top
  ::uid_t owner = 0;
};

// A subvolume root the daemon took from its owner for the deletion (so
// that the owner cannot unfreeze it meanwhile): judged as still that
// owner's.
struct FormerOwner {
  ::dev_t device = 0;
  ::ino_t inode = 0;
  ::uid_t uid = 0;
  ::gid_t gid = 0;
};

// The first name below the directory `top` (open, O_PATH will do) that
// `peer` could not remove, or the first directory deeper than
// kMaxCheckedDepth; none when the peer could empty the whole tree. A host
// call that fails names its entry under `shown`. A directory of
// `former_owners` counts as its former owner's.
[[nodiscard]] qv_platform::HostResult<std::optional<Unremovable>> first_unremovable(
    qv_platform::HostCalls& host, int top, const std::filesystem::path& shown,
    const server::PeerRights& peer, std::span<const FormerOwner> former_owners = {});

}  // namespace qv_fs_snapshots_daemon::operations
