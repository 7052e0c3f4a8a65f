// The handle table: open files and directory listings.

#include "quorvelfs_core/vfs/fs_core.hpp"

namespace quorvelfs_core::vfs {

FsResult<void> FsCore::insert_handle(Handle handle) {
  auto handles = handles_.lock();
  if (handles->size() >= config_.limits.max_open_handles) {
    return std::unexpected(FsErrorKind::TooManyOpenFiles);
  }
  const HandleId id = handle.id;
  handles->insert_or_assign(id, std::move(handle));
  return {};
}

}  // namespace quorvelfs_core::vfs
