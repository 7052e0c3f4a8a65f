// Rename: the ordered checks, the POSIX and Windows-style destination rules,
// the atomic entry move, the host move and disposal of a displaced node.

#include <algorithm>
#include <limits>

#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "vfs/name_retry.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::uint32_t kReadOnlyAttribute = 0x1;
constexpr const char* kRenameTarget = "quorvelfs::rename";

bool is_posix(std::uint32_t flags) {
  return (flags & 0xFF) == FsCore::kRenamePosix;
}

// The last component, ignoring trailing separators, is "." or "..".
bool ends_in_dot(std::string_view path) {
  const auto components = split_components(path);
  return !components.empty() && (components.back() == "." || components.back() == "..");
}

bool same_path(std::string_view a, std::string_view b) {
  return path_starts_with(a, b) && path_starts_with(b, a);
}

void stamp(Node& node, bool modified) {
  const Timespec now = FsCore::current_time_components();
  node.times[kChangeTime] = static_cast<std::int64_t>(now.seconds);
  node.nsecs[kChangeTime] = now.nanoseconds;
  if (modified) {
    node.times[kModifyTime] = static_cast<std::int64_t>(now.seconds);
    node.nsecs[kModifyTime] = now.nanoseconds;
  }
}

// A directory, or a link that stands for one (kinds 1 and 2).
bool directory_like(const Node& node) {
  return node.is_dir() || (node.is_link() && (node.link()->kind == 1 || node.link()->kind == 2));
}

}  // namespace

FsResult<FsCore::EntryMove> FsCore::move_child_atomically(
    BranchId branch, const Resolved& source, const Resolved& destination_parent,
    std::string_view destination_name, std::optional<NodeId> expected_destination) {
  const std::optional<NodeId> root = branch_root(branch);
  if (!root)
    return std::unexpected(FsErrorKind::NotFound);
  auto tables = node_tables_->lock();
  // Both paths must still lead where they led when they were resolved and
  // checked; otherwise the caller resolves them again.
  const auto source_chain = walk_names(*tables, branch, *root, source.names);
  const auto destination_chain = walk_names(*tables, branch, *root, destination_parent.names);
  if (!source_chain || source_chain->back() != source.node ||
      (*source_chain)[source_chain->size() - 2] != *source.parent || !destination_chain ||
      destination_chain->back() != destination_parent.node) {
    return EntryMove{true, std::nullopt};
  }
  const NodeId source_parent = *source.parent;
  const NodeId destination_dir = destination_parent.node;
  const NodeId expected = source.node;
  const Node* moved = tables->get(branch, expected);
  const bool moved_is_dir = moved != nullptr && moved->is_dir();
  // A directory never moves below itself, however the destination was spelled.
  if (moved_is_dir && std::find(destination_chain->begin(), destination_chain->end(), expected) !=
                          destination_chain->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  const Node* source_dir = tables->get(branch, source_parent);
  const std::string source_key =
      *casefold::find_key(source_dir->dir()->children, source.names.back(), ignore_case());

  if (source_parent == destination_dir &&
      casefold::names_equal(source_key, destination_name, ignore_case())) {
    Node* parent = tables->get_mut(branch, source_parent);
    parent->dir()->children.erase(source_key);
    parent->dir()->children.emplace(std::string(destination_name), expected);
    stamp(*parent, true);
    return EntryMove{};
  }

  // The destination name must still hold what the checks saw there, and a
  // directory it holds must still be empty.
  const Node* destination_node = tables->get(branch, destination_dir);
  const std::string* present =
      casefold::find_key(destination_node->dir()->children, destination_name, ignore_case());
  const std::optional<NodeId> occupant =
      present ? std::optional<NodeId>(destination_node->dir()->children.at(*present))
              : std::nullopt;
  if (occupant != expected_destination)
    return EntryMove{true, std::nullopt};
  if (occupant) {
    const Node* replaced = tables->get(branch, *occupant);
    if (replaced != nullptr && replaced->dir() != nullptr && !replaced->dir()->children.empty())
      return EntryMove{true, std::nullopt};
  }

  Node* destination = tables->get_mut(branch, destination_dir);
  const std::optional<NodeId> displaced = casefold::insert(
      destination->dir()->children, std::string(destination_name), expected, ignore_case());
  stamp(*destination, true);
  Node* source_writable = tables->get_mut(branch, source_parent);
  source_writable->dir()->children.erase(source_key);
  stamp(*source_writable, true);
  if (moved_is_dir && source_parent != destination_dir) {
    if (source_writable->nlink > 0)
      --source_writable->nlink;
    destination = tables->get_mut(branch, destination_dir);
    if (destination->nlink < std::numeric_limits<std::uint32_t>::max())
      ++destination->nlink;
  }
  if (displaced) {
    if (Node* replaced = tables->get_mut(branch, *displaced)) {
      if (replaced->nlink > 0)
        --replaced->nlink;
      stamp(*replaced, false);
      if (replaced->is_dir()) {
        destination = tables->get_mut(branch, destination_dir);
        if (destination->nlink > 0)
          --destination->nlink;
      }
    }
  }
  if (Node* node = tables->get_mut(branch, expected))
    stamp(*node, false);
  return EntryMove{false, displaced};
}

void FsCore::unlink_displaced_after_rename(BranchId branch, NodeId displaced) {
  if (mark_handles_deleted(branch, displaced))
    return;  // it lives on for its handles
  auto tables = node_tables_->lock();
  const Node* node = tables->get(branch, displaced);
  if (node != nullptr && (node->is_dir() || node->nlink == 0))
    tables->remove(branch, displaced);
}

FsResult<void> FsCore::check_rename_onto_lower_object(BranchId branch, bool source_is_dir,
                                                      std::string_view to) {
  const auto lower = lower_stat_in_branch(branch, to);
  if (!lower)
    return {};
  if (lower->is_dir) {
    if (!source_is_dir) {
      if (lower->is_symlink)
        return {};
      return std::unexpected(FsErrorKind::IsADirectory);
    }
    if (lower->is_symlink)
      return std::unexpected(FsErrorKind::NotADirectory);
    if (QV_TRY(branch_directory_has_entries(branch, to, nullptr))) {
      return std::unexpected(FsErrorKind::Busy);
    }
    return {};
  }
  if (source_is_dir)
    return std::unexpected(FsErrorKind::NotADirectory);
  return {};
}

std::optional<ObjectMetadata> FsCore::object_metadata_in_branch(BranchId branch, Pid pid,
                                                                std::string_view volume_path) {
  const auto resolved = resolve_path_impl(branch, volume_path, user_for_process(pid));
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound || !lower_ ||
        !lower_visible_in_branch(branch, volume_path)) {
      return std::nullopt;
    }
    const auto metadata = lower_->metadata(volume_path);
    return metadata ? *metadata : std::nullopt;
  }
  if (volume_path == "/" && lower_) {
    const auto metadata = lower_->metadata(volume_path);
    return metadata ? *metadata : std::nullopt;
  }
  return std::nullopt;
}

std::optional<ObjectMetadata> FsCore::interposed_object_metadata(Pid pid, std::string_view path) {
  const BranchId branch = branch_for_process(pid);
  const auto expanded = expand_branch_links_counted(branch, path);
  if (!expanded)
    return std::nullopt;
  if (host_mirroring() && classify_path(branch, expanded->first) != PathClass::Workspace) {
    return std::nullopt;
  }
  const auto mapped = effective_vfs_path(expanded->first);
  if (!mapped)
    return std::nullopt;
  return object_metadata_in_branch(branch, pid, *mapped);
}

FsResult<void> FsCore::check_windows_rename_target(bool source_is_dir, std::string_view path,
                                                   BranchId branch, Pid pid,
                                                   const std::optional<Node>& destination,
                                                   std::uint32_t flags, bool in_branch) {
  if (is_posix(flags))
    return {};
  const bool replace = (flags & kRenameReplace) != 0;
  const bool posix_semantics = (flags & kRenamePosixSemantics) != 0;
  const auto read_only_rule = [&]() -> FsResult<void> {
    if ((flags & kRenameIgnoreReadOnly) != 0)
      return {};
    const std::optional<ObjectMetadata> metadata =
        in_branch ? object_metadata_in_branch(branch, pid, path)
                  : interposed_object_metadata(pid, path);
    if (metadata && (metadata->file_attributes & kReadOnlyAttribute) != 0) {
      return std::unexpected(FsErrorKind::AccessDenied);
    }
    return {};
  };
  const auto emptiness_rule = [&](const std::map<std::string, NodeId>* children) -> FsResult<void> {
    if (QV_TRY(branch_directory_has_entries(branch, path, children))) {
      return std::unexpected(FsErrorKind::DirectoryNotEmpty);
    }
    return {};
  };
  if (destination) {
    if (!directory_like(*destination)) {
      if (!replace)
        return std::unexpected(FsErrorKind::AlreadyExists);
      if (posix_semantics && source_is_dir)
        return std::unexpected(FsErrorKind::NotADirectory);
      return read_only_rule();
    }
    if (!replace)
      return std::unexpected(FsErrorKind::AlreadyExists);
    if (!source_is_dir || !posix_semantics) {
      return std::unexpected(posix_semantics ? FsErrorKind::IsADirectory
                                             : FsErrorKind::AccessDenied);
    }
    return emptiness_rule(destination->dir() ? &destination->dir()->children : nullptr);
  }
  const auto lower = lower_stat_in_branch(branch, path);
  if (!lower)
    return {};
  if (!replace)
    return std::unexpected(FsErrorKind::AlreadyExists);
  if (!posix_semantics) {
    if (lower->is_dir)
      return std::unexpected(FsErrorKind::AccessDenied);
    return read_only_rule();
  }
  if (!source_is_dir) {
    if (lower->is_dir)
      return std::unexpected(FsErrorKind::IsADirectory);
    return read_only_rule();
  }
  if (!lower->is_dir)
    return std::unexpected(FsErrorKind::NotADirectory);
  return emptiness_rule(nullptr);
}

FsResult<void> FsCore::check_rename_destination(BranchId branch, Pid pid, std::string_view to,
                                                bool source_is_dir,
                                                const std::optional<Node>& destination,
                                                bool case_only, std::uint32_t flags,
                                                bool in_branch) {
  if (is_posix(flags)) {
    if (destination) {
      if (source_is_dir) {
        if (!destination->is_dir())
          return std::unexpected(FsErrorKind::NotADirectory);
        if (QV_TRY(branch_directory_has_entries(branch, to, &destination->dir()->children))) {
          return std::unexpected(FsErrorKind::Busy);
        }
      } else if (destination->is_dir()) {
        return std::unexpected(FsErrorKind::IsADirectory);
      }
    } else if (!case_only) {
      QV_TRY(check_rename_onto_lower_object(branch, source_is_dir, to));
    }
    return {};
  }
  if (case_only) {
    // Only a new spelling of the same name: nothing is displaced, but a
    // caller that asked for POSIX semantics without replacement is refused.
    if ((flags & kRenameReplace) == 0 && (flags & kRenamePosixSemantics) != 0) {
      return std::unexpected(FsErrorKind::AlreadyExists);
    }
    return {};
  }
  return check_windows_rename_target(source_is_dir, to, branch, pid, destination, flags, in_branch);
}

FsResult<void> FsCore::rename_with(Pid pid, std::string_view raw_from, std::string_view raw_to,
                                   std::uint32_t flags) {
  const BranchId branch = branch_for_process(pid);
  const std::string from = QV_TRY(expand_branch_links_counted(branch, raw_from)).first;
  const std::string to = QV_TRY(expand_branch_links_counted(branch, raw_to)).first;
  if (ends_in_dot(from) || ends_in_dot(to))
    return std::unexpected(FsErrorKind::InvalidArgument);
  if (from.size() > kMaxPathBytes || to.size() > kMaxPathBytes) {
    return std::unexpected(FsErrorKind::NameTooLong);
  }
  if (same_path(from, to))
    return {};
  if (config_.overlay.enabled) {
    const auto source = resolve_path(pid, from);
    if (!source && source.error() == FsErrorKind::NotFound &&
        lower_stat_in_branch(branch, from).has_value()) {
      QV_TRY(copy_up_for_move(branch, pid, from));
    }
  }
  QV_TRY(ensure_overlay_copy_up(pid, from));
  const NameSplit destination_split = split_parent_name(to);
  if (!destination_split.parent)
    return std::unexpected(FsErrorKind::InvalidArgument);
  QV_TRY(ensure_overlay_copy_up(pid, *destination_split.parent));

  bool moved = false;
  bool source_is_dir = false;
  NodeId moved_node = 0;
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const Resolved source = QV_TRY(resolve_path(pid, from));
    if (!source.parent)
      return std::unexpected(FsErrorKind::InvalidArgument);
    const std::optional<Node> source_node = get_node_clone(branch, source.node);
    if (!source_node)
      return std::unexpected(FsErrorKind::NotFound);
    if (!destination_split.name)
      return std::unexpected(FsErrorKind::InvalidName);
    const std::string& to_name = *destination_split.name;
    const Resolved destination_parent = QV_TRY(resolve_path(pid, *destination_split.parent));
    if (*source.parent == destination_parent.node && *source.name == to_name)
      return true;
    source_is_dir = source_node->is_dir();
    if (source_is_dir &&
        path_starts_with(lexically_normalize_path(to), lexically_normalize_path(from))) {
      return std::unexpected(FsErrorKind::InvalidArgument);
    }

    const bool case_only = *source.parent == destination_parent.node && ignore_case() &&
                           casefold::names_equal_ignore_case(*source.name, to_name);
    std::optional<Node> destination;
    std::optional<NodeId> destination_id;
    if (!case_only) {
      const auto found = resolve_path(pid, to);
      if (found) {
        if (found->node == source.node)
          return true;  // another name of the same node
        destination_id = found->node;
        destination = get_node_clone(branch, found->node);
        if (!destination)
          return std::unexpected(FsErrorKind::NotFound);
      } else if (found.error() != FsErrorKind::NotFound) {
        return std::unexpected(found.error());
      }
    }

    QV_TRY(check_rename_destination(branch, pid, to, source_is_dir, destination, case_only, flags,
                                    false));

    QV_TRY(check_dir_permissions(pid, *source.parent, &*source_node));
    if (*source.parent != destination_parent.node && source_is_dir) {
      if (const std::optional<User> user = user_for_process(pid)) {
        if (const std::optional<Node> parent = get_node_clone(branch, *source.parent)) {
          const std::string detail =
              "dst_parent_id=" + std::to_string(destination_parent.node) +
              " dst_path=" + path_for_node(pid, destination_parent.node).value_or("");
          log_sticky_event(pid, *source.parent, *parent, "dir", source_node->uid, user->uid,
                           "cross_parent_probe", detail);
        }
      }
      QV_TRY(check_dir_cross_parent_permissions(pid, *source.parent, source_node->uid));
    }
    if (!(*source.parent == destination_parent.node && !destination)) {
      QV_TRY(check_dir_permissions(pid, destination_parent.node,
                                   destination ? &*destination : nullptr));
    }
    if (source_is_dir)
      QV_TRY(materialize_lower_tree(branch, pid, from));

    const EntryMove move =
        QV_TRY(move_child_atomically(branch, source, destination_parent, to_name, destination_id));
    if (move.names_changed)
      return false;
    if (move.displaced)
      unlink_displaced_after_rename(branch, *move.displaced);
    moved = true;
    moved_node = source.node;
    return true;
  }));
  if (!moved)
    return {};

  if (host_mirroring()) {
    const auto host_from = QV_TRY(interpose_upper_path(from));
    const auto host_to = QV_TRY(interpose_upper_path(to));
    if (host_from && host_to && host_->stat(*host_from)) {
      if (const auto mapped = effective_vfs_path(to)) {
        if (const auto parent = parent_path(*mapped)) {
          [[maybe_unused]] const auto chain = copy_up_directory_chain(branch, *parent);
        }
      }
      static_cast<void>(make_dir_all(*host_, host_to->parent_path()));
      if (*host_from != *host_to) {
        if (auto removed = remove_existing_backstore_entry(*host_to); !removed) {
          QV_WARN(kRenameTarget, "Failed to remove destination backstore file before rename " +
                                     host_to->string() + ": " + removed.error().display());
        }
      }
      if (const auto renamed = host_->rename(*host_from, *host_to); !renamed) {
        QV_WARN(kRenameTarget, "Failed to rename backstore file from " + host_from->string() +
                                   " to " + host_to->string() + ": " + renamed.error().text());
      }
    }
  }
  branch_object_left(branch, from, to);
  branch_moved_object_to(branch, to, source_is_dir);
  {
    auto tables = node_tables_->lock();
    if (Node* moved = tables->get_mut(branch, moved_node)) {
      moved->times[kChangeTime] = static_cast<std::int64_t>(current_timestamp());
    }
  }
  emit_event(events::Moved{qv_base::utf8_lossy(from), qv_base::utf8_lossy(to)});
  return {};
}

FsResult<void> FsCore::rename_in_branch_with(BranchId branch, Pid pid, std::string_view from,
                                             std::string_view to, std::uint32_t flags) {
  QV_TRY(copy_up_lower_object_in_branch(branch, pid, from));
  const std::optional<User> user = user_for_process(pid);
  bool moved = false;
  bool source_is_dir = false;
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const Resolved source = QV_TRY(resolve_path_impl(branch, from, user));
    if (!source.parent)
      return std::unexpected(FsErrorKind::InvalidArgument);
    const NewName destination_split = QV_TRY(split_new_name(to));
    const std::string& to_name = destination_split.name;
    const Resolved destination_parent =
        QV_TRY(resolve_dir_for_new_name_in_branch(branch, pid, destination_split.parent, user));
    const std::optional<Node> source_node = get_node_clone(branch, source.node);
    if (!source_node)
      return std::unexpected(FsErrorKind::NotFound);
    source_is_dir = source_node->is_dir();

    if (*source.parent == destination_parent.node && *source.name == to_name)
      return true;
    if (source_is_dir &&
        path_starts_with(lexically_normalize_path(to), lexically_normalize_path(from))) {
      return std::unexpected(FsErrorKind::InvalidArgument);
    }
    const bool case_only = *source.parent == destination_parent.node && ignore_case() &&
                           casefold::names_equal_ignore_case(*source.name, to_name);
    std::optional<Node> destination;
    std::optional<NodeId> destination_id;
    if (!case_only) {
      const auto found = resolve_path_impl(branch, to, user);
      if (found) {
        if (found->node == source.node)
          return true;
        destination_id = found->node;
        destination = get_node_clone(branch, found->node);
      } else if (found.error() != FsErrorKind::NotFound && !is_posix(flags)) {
        return std::unexpected(found.error());
      }
    }
    // The sticky-directory rule applies here as in the plain rename: the
    // parents are checked with the nodes whose names change.
    QV_TRY(check_dir_permissions(pid, *source.parent, &*source_node, branch));
    QV_TRY(check_dir_permissions(pid, destination_parent.node,
                                 destination ? &*destination : nullptr, branch));

    QV_TRY(check_rename_destination(branch, pid, to, source_is_dir, destination, case_only, flags,
                                    true));
    if (source_is_dir)
      QV_TRY(materialize_lower_tree(branch, pid, from));
    const EntryMove move =
        QV_TRY(move_child_atomically(branch, source, destination_parent, to_name, destination_id));
    if (move.names_changed)
      return false;
    if (move.displaced)
      unlink_displaced_after_rename(branch, *move.displaced);
    moved = true;
    return true;
  }));
  if (!moved)
    return {};
  branch_object_left(branch, from, to);
  branch_moved_object_to(branch, to, source_is_dir);
  return {};
}

}  // namespace quorvelfs_core::vfs
