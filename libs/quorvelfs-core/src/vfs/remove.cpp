// Removing names: unlink and rmdir with whiteouts for lower objects,
// deleted handles and removal plans.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host_errors.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "vfs/name_retry.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr HostKinds kRemovalKinds = {{ENOENT, FsErrorKind::NotFound}};

// The entries of a host directory, or none when it is missing.
FsResult<std::optional<std::vector<qv_platform::HostDirEntry>>> host_entries(
    qv_platform::HostCalls& host, const std::filesystem::path& directory) {
  auto opened = host.open(directory, O_RDONLY | O_DIRECTORY);
  if (!opened) {
    if (missing(opened.error()))
      return std::nullopt;
    return std::unexpected(host_failure(opened.error()));
  }
  return from_host(host.getdents(opened->get()));
}

bool directory_like_link(LinkKind kind) {
  return kind == 1 || kind == 2;
}

// Node ids are unique across branches, but a branch made from a snapshot
// shares them with it: only handles of this branch lose their node.
bool mark_deleted(std::map<HandleId, Handle>& handles, BranchId branch, NodeId node) {
  bool marked = false;
  for (auto& [id, handle] : handles) {
    if (handle.node != node || handle.branch != branch)
      continue;
    std::visit([](auto& kind) { kind.deleted = true; }, handle.kind);
    marked = true;
  }
  return marked;
}

}  // namespace

bool FsCore::mark_handles_deleted(BranchId branch, NodeId node) {
  return mark_deleted(*handles_.lock(), branch, node);
}

// The host object an interposed removal of `path` works on, or none when
// the engine removes the name itself. A path outside the workspace or on the
// blacklist is refused; any other host path lies below the backstore root,
// whichever class the path has, so a caller can never name a host object
// outside it.
static FsResult<std::optional<std::filesystem::path>> interposed_removal_target(
    FsCore& core, BranchId branch, std::string_view path) {
  if (!core.host_mirroring())
    return std::nullopt;
  const PathClass path_class = core.classify_path(branch, path);
  if (path_class == PathClass::Outside || path_class == PathClass::Blacklisted) {
    return std::unexpected(FsErrorKind::AccessDenied);
  }
  if (path_class == PathClass::Workspace)
    return std::nullopt;
  if (!core.backstore())
    return std::unexpected(FsErrorKind::Unsupported);
  const auto host = core.backstore_path_for_workspace_path(path);
  if (!host)
    return std::unexpected(FsErrorKind::AccessDenied);
  return *host;
}

FsResult<void> FsCore::check_file_removable(BranchId branch, Pid pid, const Resolved& resolved) {
  if (!resolved.parent)
    return std::unexpected(FsErrorKind::InvalidArgument);
  const std::optional<Node> node = get_node_clone(branch, resolved.node);
  if (!node)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_dir())
    return std::unexpected(FsErrorKind::IsADirectory);
  return check_dir_permissions(pid, *resolved.parent, &*node, branch);
}

FsCore::NameRemoval FsCore::take_name_away(BranchId branch, const Resolved& resolved) {
  // One hold of the handle table and the node tables (in that order) for
  // the whole step: the name is taken away only while it still names the
  // node that was resolved and checked, a directory only while it is still
  // empty, and a concurrent close never sees a deleted handle on a node
  // that still has its link.
  auto handles = handles_.lock();
  auto tables = node_tables_->lock();
  const Node* parent = tables->get(branch, *resolved.parent);
  const std::string* key =
      parent != nullptr && parent->dir() != nullptr
          ? casefold::find_key(parent->dir()->children, *resolved.name, ignore_case())
          : nullptr;
  if (key == nullptr || parent->dir()->children.at(*key) != resolved.node)
    return NameRemoval::NameMoved;
  const std::string stored = *key;
  const Node* node = tables->get(branch, resolved.node);
  const bool is_dir = node != nullptr && node->is_dir();
  if (is_dir && !node->dir()->children.empty())
    return NameRemoval::NotEmpty;

  const bool open = mark_deleted(*handles, branch, resolved.node);
  const Timespec now = current_time_components();
  std::uint32_t remaining = 0;
  if (Node* changed = tables->get_mut(branch, resolved.node)) {
    changed->nlink = is_dir || changed->nlink == 0 ? 0 : changed->nlink - 1;
    changed->times[kChangeTime] = static_cast<std::int64_t>(now.seconds);
    changed->nsecs[kChangeTime] = now.nanoseconds;
    remaining = changed->nlink;
  }
  if (remaining == 0 && !open)
    tables->remove(branch, resolved.node);

  Node* directory = tables->get_mut(branch, *resolved.parent);
  directory->dir()->children.erase(stored);
  directory->times[kModifyTime] = directory->times[kChangeTime] =
      static_cast<std::int64_t>(now.seconds);
  directory->nsecs[kModifyTime] = directory->nsecs[kChangeTime] = now.nanoseconds;
  if (is_dir && directory->nlink > 0)
    --directory->nlink;
  return NameRemoval::Removed;
}

FsResult<void> FsCore::unlink(Pid pid, std::string_view raw_path) {
  const BranchId branch = branch_for_process(pid);
  const std::string path = QV_TRY(expand_branch_links_counted(branch, raw_path)).first;
  if (const auto host = QV_TRY(interposed_removal_target(*this, branch, path))) {
    if (const auto status = host_->lstat(*host); status && S_ISDIR(status->st_mode))
      return std::unexpected(FsError(FsErrorKind::IsADirectory).at(path));
    return from_host(host_->unlink(*host), kRemovalKinds);
  }
  const std::optional<User> user = user_for_process(pid);
  bool lower_only = false;
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const auto resolved = resolve_path_impl(branch, path, user);
    if (!resolved) {
      if (resolved.error() != FsErrorKind::NotFound)
        return std::unexpected(resolved.error());
      if (lower_ && lower_visible_in_branch(branch, path)) {
        if (const auto lower = lower_->stat(path)) {
          if (lower->is_dir)
            return std::unexpected(FsErrorKind::IsADirectory);
          lower_only = true;
          return true;
        }
      }
      return std::unexpected(FsErrorKind::NotFound);
    }
    QV_TRY(check_file_removable(branch, pid, *resolved));
    QV_TRY(remove_interpose_upper_file(path));
    return take_name_away(branch, *resolved) == NameRemoval::Removed;
  }));
  if (lower_only) {
    record_whiteout(pid, path);
    return {};
  }
  remove_backstore_file_for_path(path);
  if (host_mirroring() && backstore_)
    record_whiteout(pid, path);
  branch_object_left(branch, path, std::nullopt);
  emit_event(events::Removed{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::unlink_in_branch(BranchId branch, Pid pid, std::string_view path) {
  const std::optional<User> user = user_for_process(pid);
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const auto resolved = resolve_path_impl(branch, path, user);
    if (!resolved) {
      if (resolved.error() != FsErrorKind::NotFound)
        return std::unexpected(resolved.error());
      const Attributes lower = QV_TRY(lower_stat_in_branch(branch, path));
      if (lower.is_dir && !lower.is_symlink)
        return std::unexpected(FsErrorKind::IsADirectory);
      return true;  // hidden from this branch below
    }
    QV_TRY(check_file_removable(branch, pid, *resolved));
    return take_name_away(branch, *resolved) == NameRemoval::Removed;
  }));
  branch_object_left(branch, path, std::nullopt);
  emit_event(events::Removed{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::check_host_rmdir(const std::filesystem::path& host_path) const {
  const struct ::stat status = QV_TRY(from_host(host_->lstat(host_path), kRemovalKinds));
  if (S_ISLNK(status.st_mode))
    return {};
  if (!S_ISDIR(status.st_mode))
    return std::unexpected(FsError(FsErrorKind::NotADirectory).at(host_path.string()));
  const auto entries = QV_TRY(host_entries(*host_, host_path));
  if (entries && !entries->empty())
    return std::unexpected(FsError(FsErrorKind::DirectoryNotEmpty).at(host_path.string()));
  return {};
}

FsResult<bool> FsCore::branch_directory_has_entries(BranchId branch, std::string_view path,
                                                    const std::map<std::string, NodeId>* children) {
  if (children != nullptr && !children->empty())
    return true;
  const auto lower = lower_entries_in_branch(branch, path);
  if (lower) {
    if (!lower->empty())
      return true;
  } else if (lower.error() != FsErrorKind::NotFound) {
    const OsError* os = lower.error().os_error();
    if (!(os && os->code == ENOTDIR))
      return std::unexpected(lower.error());
  }
  if (host_mirroring() && backstore_) {
    const auto host = backstore_path_for_workspace_path(path);
    if (!host)
      return false;
    const auto entries = QV_TRY(host_entries(*host_, *host));
    if (!entries)
      return false;
    for (const qv_platform::HostDirEntry& entry : *entries) {
      if (!is_whiteout_in_branch(branch, join_path(path, qv_base::utf8_lossy(entry.name))))
        return true;
    }
  }
  return false;
}

FsResult<void> FsCore::rmdir(Pid pid, std::string_view raw_path) {
  const BranchId branch = branch_for_process(pid);
  const std::string path = QV_TRY(expand_branch_links_counted(branch, raw_path)).first;
  if (const auto host = QV_TRY(interposed_removal_target(*this, branch, path))) {
    QV_TRY(check_host_rmdir(*host));
    return from_host(host_->rmdir(*host), kRemovalKinds);
  }
  const std::optional<User> user = user_for_process(pid);
  std::optional<bool> lower_plan;  // a lower-only object: whether its backstore directory goes too
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const auto resolved = resolve_path_impl(branch, path, user);
    if (!resolved) {
      if (resolved.error() != FsErrorKind::NotFound)
        return std::unexpected(resolved.error());
      const auto lower = lower_stat_in_branch(branch, path);
      if (!lower)
        return std::unexpected(FsErrorKind::NotFound);
      if (lower->is_symlink && directory_like_link(lower_link_kind(path))) {
        lower_plan = false;
        return true;
      }
      if (!lower->is_dir)
        return std::unexpected(FsErrorKind::NotADirectory);
      if (QV_TRY(branch_directory_has_entries(branch, path, nullptr)))
        return std::unexpected(FsErrorKind::DirectoryNotEmpty);
      lower_plan = true;
      return true;
    }
    return remove_directory_name(branch, pid, path, *resolved, DirectoryLinks::Removable);
  }));
  if (lower_plan) {
    if (*lower_plan)
      remove_backstore_dir_for_path(path);
    record_whiteout(pid, path);
    return {};
  }
  remove_backstore_dir_for_path(path);
  if (host_mirroring() && backstore_)
    record_whiteout(pid, path);
  branch_object_left(branch, path, std::nullopt);
  emit_event(events::Removed{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<bool> FsCore::remove_directory_name(BranchId branch, Pid pid, std::string_view path,
                                             const Resolved& resolved, DirectoryLinks links) {
  if (!resolved.parent)
    return std::unexpected(FsErrorKind::Busy);
  const std::optional<Node> node = get_node_clone(branch, resolved.node);
  if (!node)
    return std::unexpected(FsErrorKind::NotFound);
  if (node->is_link()) {
    if (links == DirectoryLinks::Refused || !directory_like_link(node->link()->kind))
      return std::unexpected(FsErrorKind::NotADirectory);
  } else if (const Node::Dir* dir = node->dir()) {
    if (QV_TRY(branch_directory_has_entries(branch, path, &dir->children)))
      return std::unexpected(FsErrorKind::DirectoryNotEmpty);
  } else {
    return std::unexpected(FsErrorKind::NotADirectory);
  }
  QV_TRY(check_dir_permissions(pid, *resolved.parent, &*node, branch));
  switch (take_name_away(branch, resolved)) {
    case NameRemoval::Removed:
      return true;
    case NameRemoval::NameMoved:
      return false;
    case NameRemoval::NotEmpty:
      break;
  }
  return std::unexpected(FsErrorKind::DirectoryNotEmpty);
}

FsResult<void> FsCore::rmdir_in_branch(BranchId branch, Pid pid, std::string_view path) {
  QV_TRY(copy_up_lower_object_in_branch(branch, pid, path));
  const std::optional<User> user = user_for_process(pid);
  QV_TRY(repeat_while_names_change([&]() -> FsResult<bool> {
    const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, user));
    return remove_directory_name(branch, pid, path, resolved, DirectoryLinks::Refused);
  }));
  branch_object_left(branch, path, std::nullopt);
  emit_event(events::Removed{qv_base::utf8_lossy(path)});
  return {};
}

}  // namespace quorvelfs_core::vfs
