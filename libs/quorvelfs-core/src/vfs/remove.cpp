// Removing names: unlink and rmdir, with whiteouts for lower objects and the
// host objects interposed callers use.

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "quorvelfs_core/vfs/name_split.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "vfs/lower_as_node.hpp"
#include "vfs/name_retry.hpp"

namespace quorvelfs_core::vfs {
namespace {

// Kinds 1 and 2 stand for directories, so rmdir may take such a link away in a caller's own
// branch; for other kinds it answers NotADirectory.
bool directory_like_link(LinkKind kind) {
  return kind == 1 || kind == 2;
}

// The directory-change checks for removing the lower-only object at
// `path`, judged as the node it would be, in the branch's node of its
// directory where the branch has one, else in the lower directory itself.
FsResult<void> check_lower_object_removal(FsCore& core, const BranchView& view,
                                          std::string_view path, const Attributes& lower) {
  const Permissions& permissions = core.permissions();
  // Without enforcement or a user there is nothing to judge, so the parent is not even looked up.
  if (!permissions.enforcing() || !view.user)
    return {};
  const NameSplit split = split_parent_name(path);
  if (!split.parent)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
  const std::string directory_path(*split.parent);
  const Node child = lower_as_node(lower);
  // Stays 0 when the directory exists only in the lower layer and so has no node in the branch.
  NodeId directory_id = 0;
  std::optional<Node> directory;
  if (const auto parent = core.resolver().resolve(view, directory_path)) {
    directory_id = parent->node;
    directory = core.upper_tree().node_without_entries(view.branch, parent->node);
    if (!directory)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(directory_path));
  } else {
    directory = lower_as_node(QV_TRY(core.resolver().lower_stat(view.branch, directory_path)));
  }
  // The change refers to child, directory and directory_path, which are locals here and outlive
  // the call.
  return permissions.check_directory_change(
      view.user, DirectoryChange{directory_id, *directory, &child, [&] { return directory_path; }});
}

}  // namespace

// A path outside the workspace or on the blacklist is refused; any other
// host path lies below the backstore root, whichever class the path has, so
// a caller can never name a host object outside it.
FsResult<std::optional<std::filesystem::path>> FsCore::interposed_removal_target(
    const BranchView& view, std::string_view path) {
  // An empty result tells unlink and rmdir to go on in the branch's tree; a path tells them to
  // remove that host object and stop. Named branches and runs without mirroring never reach the
  // host this way.
  if (view.named() || !interposer_.mirroring())
    return std::nullopt;
  const PathClass path_class = resolver_.classify_path(view.branch, path);
  if (path_class == PathClass::Outside || path_class == PathClass::Blacklisted)
    return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
  if (path_class == PathClass::Workspace)
    return std::nullopt;
  // A path that belongs to the host cannot fall back to the branch's tree, so a missing backstore
  // is an error here.
  if (!backstore_)
    return std::unexpected(FsError(FsErrorKind::Unsupported).at(path));
  const auto host = interposer_.backstore_path_for_workspace_path(path);
  if (!host)
    return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
  return *host;
}

// Settles first whether the path is a host object, then takes the name out of the branch's tree or
// finds it in the lower layer only, and last updates the backstore, the whiteouts and the
// listeners. That bookkeeping comes after the loop, so a repeated round does not repeat it.
FsResult<void> FsCore::unlink(Caller caller, std::string_view raw_path) {
  const BranchView view = resolver_.view(caller);
  const std::string path = QV_TRY(naming(raw_path, expanded_path(view, raw_path)));
  QV_TRY(check_storable_overlay_key(path));
  if (const auto host = QV_TRY(interposed_removal_target(view, path)))
    return interposer_.unlink_host(*host, path);
  bool lower_only = false;
  // Each round resolves the path afresh. True ends the loop, and false asks for another round
  // because the name no longer led to the resolved node.
  QV_TRY(naming(path, repeat_while_names_change([&]() -> FsResult<bool> {
                  const auto resolved = resolver_.resolve(view, path);
                  if (!resolved) {
                    if (resolved.error() != FsErrorKind::NotFound)
                      return std::unexpected(resolved.error());
                    // Only the lower layer has it: a whiteout hides it from this branch.
                    const Attributes lower = QV_TRY(resolver_.lower_stat(view.branch, path));
                    // A lower link may be reported as a directory as well; it is still a link, so
                    // unlink accepts it.
                    if (lower.is_dir && !lower.is_symlink)
                      return std::unexpected(FsErrorKind::IsADirectory);
                    QV_TRY(check_lower_object_removal(*this, view, path, lower));
                    lower_only = true;
                    return true;
                  }
                  if (!resolved->parent)
                    return std::unexpected(FsErrorKind::InvalidArgument);
                  const std::optional<Node> node = tree_.node(view.branch, resolved->node);
                  if (!node)
                    return std::unexpected(FsErrorKind::NotFound);
                  if (node->is_dir())
                    return std::unexpected(FsErrorKind::IsADirectory);
                  QV_TRY(check_directory_change(view, *resolved->parent, &*node));
                  // Runs before the name is taken, so a failure here leaves the entry in the tree.
                  if (!view.named())
                    QV_TRY(interposer_.remove_interpose_upper_file(path));
                  return tree_.take_name_away(view.branch, *resolved, handles_) ==
                         UpperTree::NameRemoval::Removed;
                })));
  // A lower-only object skips this block, and so does a named branch, which leaves the backstore
  // alone.
  if (!lower_only && !view.named()) {
    interposer_.remove_backstore_object(path, HostInterposer::BackstoreObject::File);
    if (interposer_.mirroring() && backstore_)
      resolver_.record_whiteout(view.branch, path);
  }
  // No new path is given, since the object is gone; rename passes its destination here.
  resolver_.branch_object_left(view.branch, path, std::nullopt);
  emit_event(events::Removed{qv_base::utf8_lossy(path)});
  return {};
}

// True means the name is gone and false that it moved meanwhile, which makes rmdir resolve again.
// Refusals come back as errors without a path, which rmdir adds.
FsResult<bool> FsCore::remove_directory_name(const BranchView& view, std::string_view path,
                                             const Resolved& resolved, DirectoryLinks links) {
  // A node without a parent has no entry that could be taken away.
  if (!resolved.parent)
    return std::unexpected(FsErrorKind::Busy);
  const std::optional<Node> node = tree_.node(view.branch, resolved.node);
  if (!node)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_link()) {
    if (links == DirectoryLinks::Refused || !directory_like_link(node->link()->kind))
      return std::unexpected(FsErrorKind::NotADirectory);
  } else if (const Node::Dir* dir = node->dir()) {
    // The upper children are passed along with the path, whereas a lower-only directory has none
    // to pass and rmdir gives nullptr.
    if (QV_TRY(directory_has_entries(view.branch, path, &dir->children)))
      return std::unexpected(FsErrorKind::DirectoryNotEmpty);
  } else {
    return std::unexpected(FsErrorKind::NotADirectory);
  }
  QV_TRY(check_directory_change(view, *resolved.parent, &*node));
  switch (tree_.take_name_away(view.branch, resolved, handles_)) {
    case UpperTree::NameRemoval::Removed:
      return true;
    case UpperTree::NameRemoval::NameMoved:
      return false;
    // An entry can appear between the check above and this call, so the tree's own answer leads to
    // the same DirectoryNotEmpty error.
    case UpperTree::NameRemoval::NotEmpty:
      break;
  }
  return std::unexpected(FsErrorKind::DirectoryNotEmpty);
}

// An upper directory goes through remove_directory_name, and a lower-only one is merely judged
// inside the loop and hidden after it. Both ways check for entries before the directory
// permissions, so a directory with entries reports DirectoryNotEmpty even to a user who may not
// remove it.
FsResult<void> FsCore::rmdir(Caller caller, std::string_view raw_path) {
  const BranchView view = resolver_.view(caller);
  const std::string path = QV_TRY(naming(raw_path, expanded_path(view, raw_path)));
  QV_TRY(check_storable_overlay_key(path));
  if (const auto host = QV_TRY(interposed_removal_target(view, path)))
    return interposer_.rmdir_host(*host);
  // A caller in a named branch removes an upper directory only: a
  // lower-only one is copied up first. A caller in its own branch hides a
  // lower-only one behind a whiteout instead.
  if (view.named())
    QV_TRY(naming(path, copy_up_.lower_object(view, path)));
  const DirectoryLinks links = view.named() ? DirectoryLinks::Refused : DirectoryLinks::Removable;
  // Empty after the loop means an upper name was taken; false means a lower link, which needs just
  // the whiteout; true means a lower directory, whose backstore copy goes too.
  std::optional<bool> lower_plan;  // a lower-only object: whether its backstore directory goes
  QV_TRY(naming(path, repeat_while_names_change([&]() -> FsResult<bool> {
                  const auto resolved = resolver_.resolve(view, path);
                  if (!resolved) {
                    // A named branch has had its lower object copied up already, so a miss here is
                    // final for it.
                    if (resolved.error() != FsErrorKind::NotFound || view.named())
                      return std::unexpected(resolved.error());
                    const auto lower = resolver_.lower_stat(view.branch, path);
                    if (!lower)
                      return std::unexpected(FsErrorKind::NotFound);
                    // Has to come before the is_dir test, which would refuse a directory link that
                    // is not itself reported as a directory.
                    if (lower->is_symlink && directory_like_link(resolver_.lower_link_kind(path))) {
                      QV_TRY(check_lower_object_removal(*this, view, path, *lower));
                      lower_plan = false;
                      return true;
                    }
                    if (!lower->is_dir)
                      return std::unexpected(FsErrorKind::NotADirectory);
                    // There is no upper node at this path, hence no children to hand over.
                    if (QV_TRY(directory_has_entries(view.branch, path, nullptr)))
                      return std::unexpected(FsErrorKind::DirectoryNotEmpty);
                    QV_TRY(check_lower_object_removal(*this, view, path, *lower));
                    lower_plan = true;
                    return true;
                  }
                  return remove_directory_name(view, path, *resolved, links);
                })));
  // Nothing left the upper tree in this case, so the steps for a taken name below do not apply.
  if (lower_plan) {
    if (*lower_plan)
      interposer_.remove_backstore_object(path, HostInterposer::BackstoreObject::Directory);
    resolver_.record_whiteout(view.branch, path);
    return {};
  }
  if (!view.named()) {
    interposer_.remove_backstore_object(path, HostInterposer::BackstoreObject::Directory);
    if (interposer_.mirroring() && backstore_)
      resolver_.record_whiteout(view.branch, path);
  }
  resolver_.branch_object_left(view.branch, path, std::nullopt);
  emit_event(events::Removed{qv_base::utf8_lossy(path)});
  return {};
}

}  // namespace quorvelfs_core::vfs
