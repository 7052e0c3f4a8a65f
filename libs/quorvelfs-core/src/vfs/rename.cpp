// Rename: the ordered checks, the entry move under one hold, the host move
// and the branch's whiteout bookkeeping.

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "quorvelfs_core/vfs/name_split.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "vfs/lower_as_node.hpp"
#include "vfs/name_retry.hpp"
#include "vfs/sticky_rule.hpp"

namespace quorvelfs_core::vfs {
namespace {

// The last component, ignoring trailing separators, is "." or "..".
bool ends_in_dot(std::string_view path) {
  // Only the last component counts: "/a/.." is refused, while "/a/../b" passes this test. A path
  // without components gives false.
  const auto components = split_components(path);
  return !components.empty() && (components.back() == "." || components.back() == "..");
}

// Two paths are the same when each starts with the other; "/a" and "/a/b" hold in one direction
// only and so differ.
bool same_path(std::string_view a, std::string_view b) {
  return path_starts_with(a, b) && path_starts_with(b, a);
}

}  // namespace

// Brings the source into the upper tree, then checks and moves the entry in a loop that starts
// over if names change underneath it. The host mirror, the whiteouts and the event follow once the
// move has happened. The flags choose between the POSIX and the Windows-style destination rules.
FsResult<void> FsCore::rename(Caller caller, std::string_view raw_from, std::string_view raw_to,
                              std::uint32_t flags) {
  const BranchView view = resolver_.view(caller);
  const std::string from = QV_TRY(naming(raw_from, expanded_path(view, raw_from)));
  const std::string to = QV_TRY(naming(raw_to, expanded_path(view, raw_to)));
  QV_TRY(check_storable_overlay_key(from));
  QV_TRY(check_storable_overlay_key(to));
  // When both paths end in a dot, the error names the source.
  if (ends_in_dot(from) || ends_in_dot(to))
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(ends_in_dot(from) ? from : to));
  if (same_path(from, to))
    return {};

  // Both ends must be upper objects: a lower-only source is copied up for
  // the move (into the backstore tree while mirroring), and so is the
  // destination's directory.
  if (view.named()) {
    QV_TRY(naming(from, copy_up_.lower_object(view, from)));
  } else if (config_.overlay.enabled) {
    const auto source = resolver_.resolve(view, from);
    // Only a source missing from the upper tree but present below is copied for the move; ensure
    // then runs in either case.
    if (!source && source.error() == FsErrorKind::NotFound &&
        resolver_.lower_stat(view.branch, from)) {
      QV_TRY(naming(from, copy_up_.for_move(view, from)));
    }
    QV_TRY(naming(from, copy_up_.ensure(view, from)));
  }
  const NameSplit destination_split = split_parent_name(to);
  if (!destination_split.parent)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(to));

  // Stays false when the rename turns out to need no change, which is a success without mirroring
  // or an event.
  bool moved = false;
  bool source_is_dir = false;
  // A lower object the destination names under another capitalisation: it
  // is replaced, as an object the volume holds would be, and goes.
  std::optional<std::string> lower_destination;
  // Everything learned about the two ends is worked out again in each round, because a round that
  // returns false has found its earlier lookups out of date.
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const Resolved source = QV_TRY(naming(from, resolver_.resolve(view, from)));
    if (!source.parent)
      return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(from));
    const std::optional<Node> source_node = tree_.node(view.branch, source.node);
    if (!source_node)
      return std::unexpected(FsError(FsErrorKind::NotFound).at(from));
    if (!destination_split.name)
      return std::unexpected(FsError(FsErrorKind::InvalidName).at(to));
    const std::string& to_name = *destination_split.name;
    const Resolved destination_parent =
        QV_TRY(naming(to, parent_for_new_name(view, *destination_split.parent)));
    // Differently written paths can still lead to the same entry, and then there is nothing to
    // move.
    if (*source.parent == destination_parent.node && *source.name == to_name)
      return true;
    source_is_dir = source_node->is_dir();
    // A directory cannot move into itself: "/a" to "/a/b" would cut the subtree off from the root.
    if (source_is_dir &&
        path_starts_with(lexically_normalize_path(to), lexically_normalize_path(from))) {
      return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(to));
    }

    // Changing "Readme" to "README" in one directory of a case-insensitive tree. A lookup of the
    // new name would find the source itself, so the destination lookup below is skipped.
    const bool case_only = *source.parent == destination_parent.node && resolver_.ignore_case() &&
                           casefold::names_equal_ignore_case(*source.name, to_name);
    std::optional<Node> destination;
    std::optional<NodeId> destination_id;
    if (!case_only) {
      const auto found = resolver_.resolve(view, to);
      if (found) {
        // Two hard links to one node: the rename succeeds and both names stay.
        if (found->node == source.node)
          return true;  // another name of the same node
        destination_id = found->node;
        destination = tree_.node(view.branch, found->node);
        if (!destination)
          return std::unexpected(FsError(FsErrorKind::NotFound).at(to));
      } else if (found.error() != FsErrorKind::NotFound &&
                 !(view.named() && RenameFlags::is_posix(flags))) {
        // A named branch under POSIX rules instead goes on as if nothing were at the destination.
        return std::unexpected(found.error().at(to));
      }
    }

    // Cleared because an earlier round may have set it. If the lower layer holds "Docs" and the
    // target is "docs", the exact lookup misses and lower_spelling supplies "Docs", which the
    // checks below then use.
    lower_destination.reset();
    if (!case_only && !destination && !resolver_.lower_stat(view.branch, to))
      lower_destination = resolver_.lower_spelling(view.branch, to);
    QV_TRY(naming(to, check_rename_destination(view, lower_destination.value_or(to), source_is_dir,
                                               destination, case_only, flags)));
    // Leaving the source directory is judged first, with the moved node as the child; the
    // destination directory has its own check further down.
    QV_TRY(naming(from, check_directory_change(view, *source.parent, &*source_node)));
    if (*source.parent != destination_parent.node && source_is_dir && view.user) {
      // A directory leaving a sticky parent for another: logged, and only
      // its owner may move it.
      if (const std::optional<Node> parent =
              tree_.node_without_entries(view.branch, *source.parent)) {
        const DirectoryChange change{*source.parent, *parent, &*source_node, [&] {
                                       return resolver_.path_for_node(view.branch, *source.parent);
                                     }};
        const std::string detail =
            "dst_parent_id=" + std::to_string(destination_parent.node) + " dst_path=" +
            resolver_.path_for_node(view.branch, destination_parent.node).value_or("");
        permissions_.log_sticky(change, "dir", source_node->uid, view.user->uid,
                                "cross_parent_probe", detail);
        QV_TRY(naming(from, permissions_.check_cross_parent(view.user, change)));
      }
    }
    // The entry replaced is judged whichever spelling named it, the
    // lower-only one as the node it would be.
    std::optional<Node> lower_replaced;
    if (!destination && !case_only) {
      if (const auto lower = resolver_.lower_stat(view.branch, lower_destination.value_or(to)))
        lower_replaced = lower_as_node(*lower);
    }
    const Node* replaced = destination      ? &*destination
                           : lower_replaced ? &*lower_replaced
                                            : nullptr;
    // A move within one directory that replaces nothing is already covered by the source check
    // above.
    if (!(*source.parent == destination_parent.node && replaced == nullptr))
      QV_TRY(naming(to, check_directory_change(view, destination_parent.node, replaced)));
    // The sticky rule is applied to a replaced entry even when permissions are not enforced.
    if (replaced != nullptr && !permissions_.enforcing()) {
      if (const std::optional<Node> parent =
              tree_.node_without_entries(view.branch, destination_parent.node)) {
        const DirectoryChange change{
            destination_parent.node, *parent, replaced,
            [&] { return resolver_.path_for_node(view.branch, destination_parent.node); }};
        QV_TRY(naming(to, check_sticky_rule(permissions_, view.user, change)));
      }
    }
    // The lower children are still found under the old path at this point, so they are brought up
    // before the entry moves.
    if (source_is_dir)
      QV_TRY(naming(from, copy_up_.materialize_lower_tree(view, from)));

    const NodeId root = QV_TRY(naming(from, [&]() -> FsResult<NodeId> {
      if (const auto found = branches_.root(view.branch))
        return *found;
      return std::unexpected(FsErrorKind::NotFound);
    }()));
    const UpperTree::EntryMove move =
        QV_TRY(naming(to, tree_.move_entry(view.branch, root, source, destination_parent, to_name,
                                           destination_id)));
    // Nothing gathered in this round can be relied on any more, so all checks run again.
    if (move.names_changed)
      return false;
    // The replaced node is disposed of only after the new entry has taken its place.
    if (move.displaced)
      tree_.dispose_displaced(view.branch, *move.displaced, handles_);
    moved = true;
    return true;
  }));
  if (!moved)
    return {};

  if (!view.named() && interposer_.mirroring())
    QV_TRY(interposer_.mirror_rename(from, to));
  resolver_.branch_object_left(view.branch, from, to);
  resolver_.branch_moved_object_to(view.branch, to, source_is_dir);
  // Without this whiteout the lower "Docs" would show again beside the new "docs".
  if (lower_destination)
    resolver_.record_whiteout(view.branch, *lower_destination);
  emit_event(events::Moved{qv_base::utf8_lossy(from), qv_base::utf8_lossy(to)});
  return {};
}

}  // namespace quorvelfs_core::vfs
