#pragma once
// The sticky-directory rule by itself, for an engine that leaves the other
// permission checks to the kernel: the kernel judged the name the caller
// gave, and an entry the engine reaches by another spelling of it is one
// it never saw.

#include <cstdint>
#include <optional>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/vfs/permissions.hpp"

namespace quorvelfs_core::vfs {

// Only the entry's owner, the directory's owner or root replace or remove
// an entry of a sticky directory; refused as the kernel refuses it.
inline FsResult<void> check_sticky_rule(const Permissions& permissions,
                                        const std::optional<User>& user,
                                        const DirectoryChange& change) {
  constexpr std::uint32_t kSticky = 01000;
  if (!user || user->uid == 0 || change.child == nullptr || (change.directory.mode & kSticky) == 0)
    return {};
  const bool allowed = user->uid == change.directory.uid || user->uid == change.child->uid;
  permissions.log_sticky(change, change.child->is_dir() ? "dir" : "file", change.child->uid,
                         user->uid, allowed ? "allow" : "deny");
  if (!allowed)
    return std::unexpected(FsErrorKind::OperationNotPermitted);
  return {};
}

}  // namespace quorvelfs_core::vfs
