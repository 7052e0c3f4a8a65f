// Requests on a name in a directory the caller already holds, found by the
// directory's node rather than by a walk of its path from the root.

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "vfs/name_retry.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

}  // namespace

std::optional<BranchView> FsCore::view_by_node(Caller caller, NodeId directory,
                                               std::string_view name) {
  // "." and ".." are steps of a path.
  if (name == "." || name == "..")
    return std::nullopt;
  return view_of_directory_node(caller, directory);
}

std::optional<BranchView> FsCore::view_of_directory_node(Caller caller, NodeId directory) {
  // Whatever a lower layer, a mapped path, an event or another branch
  // would add to the answer needs the path. An event needs it only while a
  // sink listens: a sink registered while a request is under way may miss
  // that request's event, as it may one just before.
  if (caller.names_branch() || lower_ || backstore_ || interposer_.mirroring() ||
      (config_.track_events && event_sinks_.listening()) || processes_.any_bound()) {
    return std::nullopt;
  }
  BranchView view = resolver_.view(caller);
  if (view.branch != BranchId::default_branch())
    return std::nullopt;
  // A node the branch no longer has, or no directory: its item's path
  // decides what the request finds now.
  const std::optional<Node> found = tree_.node_without_entries(view.branch, directory);
  if (!found || !found->is_dir())
    return std::nullopt;
  return view;
}

std::optional<FsResult<FsCore::ChildAttributes>> FsCore::getattr_in(Caller caller, NodeId directory,
                                                                    std::string_view name) {
  const std::optional<BranchView> view = view_by_node(caller, directory, name);
  if (!view)
    return std::nullopt;
  return [&]() -> FsResult<ChildAttributes> {
    const Resolved child =
        QV_TRY(naming(name, resolver_.resolve_in(view->branch, directory, name, view->user)));
    return ChildAttributes{child.node, QV_TRY(node_attributes(*view, name, child.node))};
  }();
}

std::optional<FsResult<NodeId>> FsCore::mkdir_in(Caller caller, NodeId directory,
                                                 std::string_view name, std::uint32_t mode) {
  const std::optional<BranchView> view = view_by_node(caller, directory, name);
  if (!view)
    return std::nullopt;
  return [&]() -> FsResult<NodeId> {
    if (name.size() > kMaxNameBytes)
      return std::unexpected(FsError(FsErrorKind::NameTooLong).at(name));
    const auto taken = resolver_.resolve_in(view->branch, directory, name, view->user);
    if (taken)
      return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(name));
    if (taken.error() != FsErrorKind::NotFound)
      return std::unexpected(taken.error().at(name));
    QV_TRY(naming(name, check_creation(*view, directory)));
    QV_TRY(naming(name, tree_.check_parent_accepts(view->branch, directory, name)));
    const NodeId node = tree_.create_directory_node(view->branch);
    tree_.set_mode(view->branch, node, mode);
    return naming(name, add_new_node(*view, directory, name, node));
  }();
}

std::optional<FsResult<void>> FsCore::rmdir_in(Caller caller, NodeId directory,
                                               std::string_view name) {
  const std::optional<BranchView> view = view_by_node(caller, directory, name);
  if (!view)
    return std::nullopt;
  // With no lower layer and no mirroring, a removal leaves no whiteout and
  // no backstore object behind: the name goes from the upper tree alone.
  return naming(name, repeat_while_names_change([&]() -> FsResult<bool> {
                  const Resolved resolved =
                      QV_TRY(resolver_.resolve_in(view->branch, directory, name, view->user));
                  return remove_directory_name(*view, name, resolved, DirectoryLinks::Removable);
                }));
}

}  // namespace quorvelfs_core::vfs
