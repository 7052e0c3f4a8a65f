// Creating names: files, directories, special files, symbolic and hard
// links.

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "quorvelfs_core/vfs/name_split.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

// The limit counts bytes, not characters: 128 letters of two bytes each make 256 and are refused.
constexpr std::size_t kMaxNameBytes = 255;

// Anything that is not a FIFO or a device comes out as a socket, so the caller must rule out other
// types first, as mknod does.
Special::Kind special_kind(FileType type) {
  switch (type) {
    case FileType::Fifo:
      return Special::Kind::Fifo;
    case FileType::CharDevice:
      return Special::Kind::Char;
    case FileType::BlockDevice:
      return Special::Kind::Block;
    default:
      return Special::Kind::Socket;
  }
}

}  // namespace

// Passes at once when permissions are not enforced or the view has no user. Otherwise the parent's
// node is read without its entries, since the check is about the directory itself; a parent that
// is gone by now gives NotFound.
FsResult<void> FsCore::check_creation(const BranchView& view, NodeId parent) {
  if (!permissions_.enforcing() || !view.user)
    return {};
  const std::optional<Node> directory = tree_.node_without_entries(view.branch, parent);
  if (!directory)
    return std::unexpected(FsErrorKind::NotFound);
  return permissions_.check_creation(view.user, *directory);
}

// ---- Files --------------------------------------------------------------------------

FsResult<HandleId> FsCore::create(Caller caller, std::string_view path,
                                  const OpenOptions& options) {
  const BranchView view = resolver_.view(caller);
  // The checks run in a set order ahead of allocate: name free, parent found, creation allowed,
  // name accepted by the parent. A refusal by any of them leaves no blob or node for the new file.
  if (QV_TRY(naming(path, name_taken(view, path))))
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(path));
  const NewName split = QV_TRY(split_new_name(path));
  const NodeId parent = QV_TRY(naming(path, parent_for_new_name(view, split.parent))).node;
  QV_TRY(naming(path, check_creation(view, parent)));
  QV_TRY(naming(path, tree_.check_parent_accepts(view.branch, parent, split.name)));
  const ContentId content = QV_TRY(storage_->allocate({}));
  const NodeId node = QV_TRY(naming(
      path, add_new_node(view, parent, split.name, tree_.create_file_node(view.branch, content))));
  // The handle gets the path only for a named view or when events are tracked; an empty string
  // otherwise saves the copy.
  const HandleId handle = QV_TRY(make_file_handle(
      view, view.named() || config_.track_events ? std::string(path) : std::string(), options,
      node));
  // Done after the node and handle exist, so a failure above leaves the whiteout standing.
  if (!view.named())
    resolver_.clear_whiteout(view.branch, path);
  emit_created(path);
  return handle;
}

// ---- Directories ----------------------------------------------------------------

FsResult<void> FsCore::mkdir(Caller caller, std::string_view raw_path, std::uint32_t mode) {
  const BranchView view = resolver_.view(caller);
  // Everything below works on the expanded path, including errors, the mirror and the event;
  // raw_path serves only to name a failure of the expansion.
  const std::string path = QV_TRY(naming(raw_path, expanded_path(view, raw_path)));
  QV_TRY(check_storable_overlay_key(path));
  const NewName split = QV_TRY(split_new_name(path));
  if (split.name.size() > kMaxNameBytes)
    return std::unexpected(FsError(FsErrorKind::NameTooLong).at(path));
  const HostOwner owner{view.user ? view.user->uid : config_.security.default_uid,
                        view.user ? view.user->gid : config_.security.default_gid};

  // A caller in its own branch may name host paths, which are made on the
  // host by their class; workspace paths go on below.
  if (!view.named() && interposer_.mirroring()) {
    // The carveout and overlay classes return from here with the host's answer: this method makes
    // no node for them in the tree and emits no event.
    switch (resolver_.classify_path(view.branch, path)) {
      case PathClass::WritableCarveout:
        return interposer_.make_carveout_directory(path, mode, owner);
      case PathClass::OverlayPath:
        return interposer_.make_overlay_directory(path, mode);
      case PathClass::Outside:
        return std::unexpected(interposer_.refuse_outside_directory(path));
      case PathClass::Blacklisted:
        return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
      case PathClass::Workspace:
        break;
    }
  }

  if (QV_TRY(naming(path, name_taken(view, path))))
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(path));
  const NodeId parent = QV_TRY(naming(path, parent_for_new_name(view, split.parent))).node;
  QV_TRY(naming(path, check_creation(view, parent)));
  QV_TRY(naming(path, tree_.check_parent_accepts(view.branch, parent, split.name)));
  const NodeId node = tree_.create_directory_node(view.branch);
  // The mode is set while the node has no name yet, so the directory cannot be found by path with
  // a different one.
  tree_.set_mode(view.branch, node, mode);
  QV_TRY(naming(path, add_new_node(view, parent, split.name, node)));
  resolver_.branch_made_object_at(view.branch, path);
  resolver_.note_directory_made(path);

  // The directory already stands in the tree, so a host failure does not fail the call. It is
  // reported as a Created event whose text holds the message, ahead of the normal one.
  if (!view.named() && interposer_.mirroring()) {
    if (const auto failure = interposer_.mirror_directory(path, mode, owner))
      emit_event(events::Created{"[mkdir-to-disk failed: " + *failure + "]"});
  }
  emit_created(path);
  return {};
}

// ---- Special files ----------------------------------------------------------------

FsResult<void> FsCore::mknod(Caller caller, std::string_view path, std::uint32_t mode,
                             std::uint64_t rdev) {
  // The type in mode chooses the route: regular files, and modes with no type, go through create
  // and a handle that is closed again; FIFOs, devices and sockets become special nodes; the rest
  // is unsupported.
  const FileType type = file_type_of(mode);
  switch (type) {
    case FileType::Unspecified:
    case FileType::Regular: {
      OpenOptions options;
      options.write = true;
      options.create = true;
      const HandleId handle = QV_TRY(create(caller, path, options));
      // The result is held back, not returned at once, so that the handle is closed even when
      // setting the mode fails. The mask drops the type bits: 0100644 gives 0644.
      const auto moded = set_mode(caller, path, mode & 07777);
      QV_TRY(close(caller.pid, handle));
      return moded;
    }
    case FileType::Fifo:
    case FileType::CharDevice:
    case FileType::BlockDevice:
    case FileType::Socket:
      break;
    default:
      return std::unexpected(FsError(FsErrorKind::Unsupported).at(path));
  }
  const BranchView view = resolver_.view(caller);
  if (QV_TRY(naming(path, name_taken(view, path))))
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(path));
  const NewName split = QV_TRY(split_new_name(path));
  const NodeId parent = QV_TRY(naming(path, parent_for_new_name(view, split.parent))).node;
  QV_TRY(naming(path, check_creation(view, parent)));
  QV_TRY(naming(path, tree_.check_parent_accepts(view.branch, parent, split.name)));
  const NodeId node = tree_.create_special_node(view.branch, special_kind(type), rdev);
  tree_.set_mode(view.branch, node, mode & 07777);
  QV_TRY(naming(path, add_new_node(view, parent, split.name, node)));
  emit_created(path);
  return {};
}

// ---- Links -----------------------------------------------------------------------------

FsResult<void> FsCore::symlink(Caller caller, std::string_view target,
                               std::string_view raw_link_path, LinkKind link_kind) {
  const BranchView view = resolver_.view(caller);
  // Only the link's own path is expanded; the target is passed on as given and is not looked up
  // here.
  const std::string path = QV_TRY(naming(raw_link_path, expanded_path(view, raw_link_path)));
  if (QV_TRY(naming(path, name_taken(view, path))))
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(path));
  const NewName split = QV_TRY(split_new_name(path));
  const NodeId parent = QV_TRY(naming(path, parent_for_new_name(view, split.parent))).node;
  QV_TRY(naming(path, check_directory_change(view, parent, nullptr)));
  QV_TRY(naming(path, tree_.check_parent_accepts(view.branch, parent, split.name)));
  // The target text counts as metadata, so its length is the growth tested. The lock is a
  // temporary that ends with this statement, before the node is made.
  QV_TRY(naming(path, check_metadata_room(*node_tables_->lock(), target.size())));
  const NodeId node = tree_.create_symlink_node(view.branch, target, link_kind);
  QV_TRY(naming(path, add_new_node(view, parent, split.name, node)));
  emit_created(path);
  return {};
}

FsResult<void> FsCore::link(Caller caller, std::string_view existing, std::string_view new_path) {
  // A name outside the workspace is on another volume.
  const auto cross_device = [](FsError error) {
    // Only this one error becomes CrossDeviceLink; others pass through unchanged. Results that may
    // carry it are therefore tested by hand below instead of with QV_TRY, which would return them
    // unconverted.
    return error == FsErrorKind::PathOutsideWorkspace
               ? FsError(FsErrorKind::CrossDeviceLink).at(error.path())
               : std::move(error);
  };
  const BranchView view = resolver_.view(caller);
  auto source = resolver_.resolve(view, existing);
  // A file only the lower layer holds is copied up first, so that both
  // names are one object (whose identity its lower path still gives).
  // A directory is left below: it takes no second name.
  if (!source && source.error() == FsErrorKind::NotFound) {
    if (const auto lower = resolver_.lower_stat(view.branch, existing); lower && !lower->is_dir) {
      QV_TRY(naming(existing, copy_up_.lower_object(view, existing)));
      source = resolver_.resolve(view, existing);
    }
  }
  if (!source)
    return std::unexpected(cross_device(source.error()).at(existing));
  const std::optional<Node> source_node = tree_.node(view.branch, source->node);
  if (!source_node)
    return std::unexpected(FsError(FsErrorKind::NotFound).at(existing));
  if (source_node->is_dir())
    return std::unexpected(FsError(FsErrorKind::IsADirectory).at(existing));
  const auto taken = name_taken(view, new_path);
  if (!taken)
    return std::unexpected(cross_device(taken.error()).at(new_path));
  if (*taken)
    return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(new_path));
  const NewName split = QV_TRY(split_new_name(new_path));
  const auto parent = parent_for_new_name(view, split.parent);
  if (!parent)
    return std::unexpected(cross_device(parent.error()).at(new_path));
  QV_TRY(naming(new_path, check_creation(view, parent->node)));
  // Under enforcement the user also needs access to the source file itself, not just to the
  // directory that receives the name, so this refusal names the existing path.
  if (permissions_.enforcing() && view.user &&
      !permissions_.allows(*source_node, *view.user, Access{true, false, false})) {
    return std::unexpected(FsError(FsErrorKind::AccessDenied).at(existing));
  }
  // The new name points at the existing node id, so no second node or blob is made and both names
  // share content and attributes.
  QV_TRY(
      naming(new_path, tree_.add_hard_link(view.branch, parent->node, split.name, source->node)));
  // Follows the tree change, so the mirror is asked for a second name only once the link itself
  // has succeeded.
  if (!view.named())
    interposer_.mirror_hard_link(existing, new_path);
  emit_created(new_path);
  return {};
}

}  // namespace quorvelfs_core::vfs
