#pragma once
// Telling a Btrfs subvolume's root from any other directory.

#include <sys/stat.h>

namespace qv_fs_snapshots_daemon::operations {

// BTRFS_FIRST_FREE_OBJECTID: the inode of every subvolume's top directory.
inline constexpr ::ino_t kSubvolumeRootInode = 256;

// Whether `status` is the root of a Btrfs subvolume: a directory with the
// inode number every subvolume's root has, and no other directory has.
[[nodiscard]] inline bool is_subvolume_root(const struct ::stat& status) {
  return S_ISDIR(status.st_mode) && status.st_ino == kSubvolumeRootInode;
}

}  // namespace qv_fs_snapshots_daemon::operations
