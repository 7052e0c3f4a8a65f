#pragma once
// Handing a freshly made tree to a user: the tree's top directory and every
// entry below it end up owned by uid:gid. The tree is walked through
// descriptors, following no symbolic link (a link is given away itself, as
// `chown -R` does) and never leaving the top directory's file system, and
// only entries owned by someone else are changed: on a snapshot of the user's
// own tree nothing is written, and the snapshot keeps sharing its metadata
// with its source.
//
// On Btrfs, as root, the walk is left out when the tree of the subvolume the
// top lies in shows every inode owned by uid:gid already: a few tree
// searches read all the owners, where a walk asks for each entry's status
// and so builds every inode of a fresh snapshot in memory, which costs about
// as much as taking the snapshot.
//
//   if (auto handed = hand_over_tree(host, snapshot_fd, "/data/ws/clone", 501, 20); !handed)
//     warn(handed.error());   // "fchownat \"/data/ws/clone/dir/f\": ..." and the like

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

// `top` is an open directory; `shown_as` names it in errors. The first
// failure ends the walk: what was changed before it stays changed.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> hand_over_tree(
    qv_platform::HostCalls& host, int top, const std::filesystem::path& shown_as, ::uid_t uid,
    ::gid_t gid);

}  // namespace qv_fs_snapshots_daemon::operations
