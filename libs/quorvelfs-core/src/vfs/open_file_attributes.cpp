// The attributes of a file reached through an open handle instead of a
// path. A file whose last name went while it was open stays in its branch's
// table until its last handle closes; its opens still read and write it,
// and fstat, ftruncate, fchmod, fchown and futimens must reach it too.

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {

FsResult<FsCore::OpenFile> FsCore::open_file(Pid pid, HandleId handle) {
  HandleTable::FileAccess file = QV_TRY(handles_.opened_file(handle));
  // The handle names its branch: the change lands there, on the node it
  // holds, with the caller's identity, and is never mirrored to a host path
  // the file may no longer have.
  const BranchView view{Caller(pid, file.branch), file.branch, processes_.user(pid)};
  if (file.lower) {
    // A lower file read in place is changed as through its path: on the
    // copy the change makes, which the handle then reads (CopyUp::from_lower).
    QV_TRY(naming(file.path, copy_up_.ensure(view, file.path)));
    file = QV_TRY(handles_.opened_file(handle));
    if (file.lower)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(file.path));
  }
  return OpenFile{view, file.node, file.path};
}

FsResult<Attributes> FsCore::getattr_of_open_file(Pid pid, HandleId handle) {
  // A lower file read in place shows the lower file's attributes; looking
  // needs no copy. Once a whiteout hides its name, or another file took
  // it, it has no links left, as any open file whose names went.
  if (const HandleTable::FileAccess in_place = QV_TRY(handles_.opened_file(handle));
      in_place.lower && lower_) {
    Attributes attributes = QV_TRY(naming(in_place.path, lower_->stat(in_place.path)));
    const BranchView view{Caller(pid, in_place.branch), in_place.branch, processes_.user(pid)};
    if (resolver_.resolve(view, in_place.path) ||
        !resolver_.lower_visible(in_place.branch, in_place.path)) {
      attributes.nlink = 0;
    }
    return attributes;
  }
  const OpenFile file = QV_TRY(open_file(pid, handle));
  return node_attributes(file.view, file.path, file.node);
}

FsResult<void> FsCore::truncate_open_file(Pid pid, HandleId handle, std::uint64_t size) {
  const OpenFile file = QV_TRY(open_file(pid, handle));
  QV_TRY(naming(file.path, check_may_write(file.view, file.node)));
  return naming(file.path, truncate_resolved(file.view.branch, file.path, file.node, size));
}

FsResult<void> FsCore::set_mode_of_open_file(Pid pid, HandleId handle, std::uint32_t mode) {
  const OpenFile file = QV_TRY(open_file(pid, handle));
  return store_mode(file.view, file.node, file.path, mode);
}

FsResult<void> FsCore::set_owner_of_open_file(Pid pid, HandleId handle, std::uint32_t uid,
                                              std::uint32_t gid) {
  const OpenFile file = QV_TRY(open_file(pid, handle));
  return store_owner(file.view, file.node, file.path, uid, gid);
}

FsResult<void> FsCore::set_times_of_open_file(Pid pid, HandleId handle, const NodeTimes& times) {
  const OpenFile file = QV_TRY(open_file(pid, handle));
  return store_times(file.view, file.node, file.path, times);
}

}  // namespace quorvelfs_core::vfs
