#pragma once
// Small pieces the ZFS operations share.

#include <string_view>

#include "qv_fs_snapshots_daemon/response.hpp"

namespace qv_fs_snapshots_daemon::operations {

// A name holding "@" anywhere is a snapshot.
[[nodiscard]] inline bool is_zfs_snapshot_target(std::string_view target) {
  return target.find('@') != std::string_view::npos;
}

// ZfsMountpoint carrying `path`.
[[nodiscard]] inline types::Response mountpoint_reply(std::string_view path) {
  return types::response::ZfsMountpoint{types::ByteString(path.begin(), path.end())};
}

}  // namespace qv_fs_snapshots_daemon::operations
