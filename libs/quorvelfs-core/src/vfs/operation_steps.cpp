// Steps that many operations share: where a new name goes, whether it is
// taken, the directory checks of a name change, and whether a directory
// shows entries.

#include <cerrno>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {

FsResult<bool> FsCore::name_taken(const BranchView& view, std::string_view path) {
  if (view.named())
    return resolver_.resolve(view, path).has_value();
  if (QV_TRY(resolver_.path_exists(view, path)))
    return true;
  // A lower name under another capitalisation is taken, as a name the
  // volume made would be.
  return resolver_.lower_spelling(view.branch, path).has_value();
}

FsResult<Resolved> FsCore::parent_for_new_name(const BranchView& view, std::string_view parent) {
  if (!view.named())
    return resolved_copying_up(view, parent);
  auto resolved = resolver_.resolve(view, parent);
  if (resolved || resolved.error() != FsErrorKind::NotFound)
    return resolved;
  QV_TRY(copy_up_.lower_object(view, parent));
  return resolver_.resolve(view, parent);
}

FsResult<Resolved> FsCore::resolved_copying_up(const BranchView& view, std::string_view path) {
  return view.named() ? resolver_.resolve(view, path) : copy_up_.ensure_resolved(view, path);
}

FsResult<std::string> FsCore::expanded_path(const BranchView& view, std::string_view path) {
  if (view.named())
    return std::string(path);
  return resolver_.expand_branch_links(view.branch, path);
}

FsResult<void> FsCore::check_directory_change(const BranchView& view, NodeId directory,
                                              const Node* child) {
  if (!permissions_.enforcing() || !view.user)
    return {};
  const std::optional<Node> found = tree_.node_without_entries(view.branch, directory);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  return permissions_.check_directory_change(
      view.user, DirectoryChange{directory, *found, child,
                                 [&] { return resolver_.path_for_node(view.branch, directory); }});
}

FsResult<void> FsCore::check_may_write(const BranchView& view, NodeId node) {
  if (!permissions_.enforcing())
    return {};
  if (!view.user)
    return std::unexpected(FsErrorKind::AccessDenied);
  const std::optional<Node> found = tree_.node_without_entries(view.branch, node);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  if (!permissions_.allows(*found, *view.user, Access{false, true, false}))
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<NodeId> FsCore::add_new_node(const BranchView& view, NodeId parent, std::string_view name,
                                      NodeId node) {
  tree_.set_new_node_owner(view.branch, node, parent, view.user);
  if (auto linked = tree_.link_child_into_parent(view.branch, parent, name, node); !linked) {
    // Another caller took the name first: the node no name reaches goes.
    node_tables_->lock()->remove(view.branch, node);
    return std::unexpected(std::move(linked).error());
  }
  return node;
}

FsResult<bool> FsCore::directory_has_entries(BranchId branch, std::string_view path,
                                             const DirChildren* children) {
  if (children != nullptr && !children->empty())
    return true;
  const auto lower = resolver_.lower_entries(branch, path);
  if (lower) {
    if (!lower->empty())
      return true;
  } else if (lower.error() != FsErrorKind::NotFound) {
    const OsError* os = lower.error().os_error();
    if (!(os && os->code == ENOTDIR))
      return std::unexpected(lower.error());
  }
  if (!interposer_.mirroring() || !backstore_)
    return false;
  const auto entries = QV_TRY(interposer_.backstore_entries(path));
  if (!entries)
    return false;
  for (const qv_platform::HostDirEntry& entry : *entries) {
    if (!resolver_.is_whiteout(branch, join_path(path, qv_base::utf8_lossy(entry.name))))
      return true;
  }
  return false;
}

FsResult<void> FsCore::check_storable_overlay_key(std::string_view path) const {
  // Only an engine over a lower layer or a backstore records whiteouts and
  // opaque directories, and only a persistent one stores them, as text.
  if (!persistence_ || (!lower_ && !backstore_))
    return {};
  if (!qv_base::is_valid_utf8(resolver_.whiteout_key(path)))
    return std::unexpected(FsError(FsErrorKind::InvalidName).at(path));
  return {};
}

}  // namespace quorvelfs_core::vfs
