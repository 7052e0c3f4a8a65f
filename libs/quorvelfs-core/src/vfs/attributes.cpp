// Attributes, ownership, times, link targets and extended attributes.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host_errors.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::uint32_t kUnchanged = 0xFFFFFFFFu;
constexpr const char* kMetadataTarget = "quorvelfs::metadata";

// The kinds of host errors when reading a link outside the workspace.
constexpr HostKinds kOutsideLinkKinds = {{ENOENT, FsErrorKind::NotFound},
                                         {EACCES, FsErrorKind::AccessDenied},
                                         {EPERM, FsErrorKind::AccessDenied},
                                         {EINVAL, FsErrorKind::InvalidArgument}};

void stamp_changed(Node& node) {
  const Timespec now = FsCore::current_time_components();
  node.times[kChangeTime] = static_cast<std::int64_t>(now.seconds);
  node.nsecs[kChangeTime] = now.nanoseconds;
}

// The decision on an ownership change while permissions are enforced; the
// rows are tried in order and the first that matches decides.
struct OwnerDecision {
  bool allowed;
  const char* message;  // null: nothing to log
  bool warning;
};

}  // namespace

Attributes FsCore::attributes_of(const Node& node) {
  Attributes attributes;
  attributes.special = node.special;
  if (const Node::File* file = node.file()) {
    const auto main = file->streams.find("");
    attributes.size = main == file->streams.end() ? 0 : main->second.size;
  } else if (const Node::Link* link = node.link()) {
    attributes.size = link->target.size();
  }
  for (std::size_t i = 0; i < attributes.times.size(); ++i) {
    attributes.times[i] = Timespec{
        static_cast<std::uint64_t>(std::max<std::int64_t>(node.times[i], 0)), node.nsecs[i]};
  }
  attributes.uid = node.uid;
  attributes.gid = node.gid;
  attributes.nlink = node.nlink;
  attributes.is_dir = node.is_dir();
  attributes.is_symlink = node.is_link();
  attributes.set_mode(node.mode);
  return attributes;
}

FsResult<Attributes> FsCore::get_node_attributes(BranchId branch, NodeId node) {
  auto tables = node_tables_->lock();
  const Node* found = tables->get(branch, node);
  if (found == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  return attributes_of(*found);
}

FsResult<Attributes> FsCore::host_backed_attributes(BranchId branch, std::string_view path,
                                                    NodeId node) {
  bool host_backed = false;
  Attributes attributes;
  {
    auto tables = node_tables_->lock();
    const Node* found = tables->get(branch, node);
    if (found == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    attributes = attributes_of(*found);
    host_backed = found->is_regular_file() && found->file()->streams.empty();
  }
  if (!host_backed || !host_mirroring())
    return attributes;
  // The bytes of a host-backed node live only in its backstore file, which
  // interposed processes write directly.
  const auto mapped = effective_vfs_path(path);
  const auto host = mapped ? backstore_host_path(*mapped) : std::nullopt;
  if (!host)
    return attributes;
  if (const auto status = host_->lstat(*host); status && S_ISREG(status->st_mode))
    attributes.size = static_cast<std::uint64_t>(status->st_size);
  return attributes;
}

FsResult<Attributes> FsCore::getattr(Pid pid, std::string_view path) {
  const BranchId branch = branch_for_process(pid);
  const auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (resolved)
    return host_backed_attributes(branch, path, resolved->node);
  if (resolved.error() != FsErrorKind::NotFound)
    return std::unexpected(resolved.error());
  if (lower_ && lower_visible_in_branch(branch, path)) {
    if (auto lower = lower_->stat(path))
      return lower;
  }
  if (auto reconciled = try_reconcile_unhooked_backstore_entry(pid, path))
    return *reconciled;
  return std::unexpected(FsErrorKind::NotFound);
}

FsResult<Attributes> FsCore::getattr_in_branch(BranchId branch, Pid pid, std::string_view path) {
  const auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound)
      return std::unexpected(resolved.error());
    if (lower_ && lower_visible_in_branch(branch, path)) {
      if (auto lower = lower_->stat(path))
        return lower;
    }
    if (branch == branch_for_process(pid)) {
      if (auto reconciled = try_reconcile_unhooked_backstore_entry(pid, path))
        return *reconciled;
    }
    return std::unexpected(FsErrorKind::NotFound);
  }
  // A blob kept in a host file may have been written behind the engine.
  std::optional<ContentId> blob;
  {
    auto tables = node_tables_->lock();
    const Node* node = tables->get(branch, resolved->node);
    if (node != nullptr && node->is_regular_file()) {
      if (const auto main = node->file()->streams.find(""); main != node->file()->streams.end()) {
        blob = main->second.blob;
      }
    }
  }
  if (blob) {
    if (const auto host = storage_->get_content_path(*blob)) {
      if (const auto status = host_->stat(*host)) {
        auto tables = node_tables_->lock();
        const Node* node = tables->get(branch, resolved->node);
        const auto size = static_cast<std::uint64_t>(status->st_size);
        if (node != nullptr && node->is_regular_file() && node->file()->streams.contains("") &&
            node->file()->streams.at("").size != size) {
          Node::Stream& main = tables->get_mut(branch, resolved->node)->file()->streams.at("");
          main.size = size;
          main.is_private = true;
        }
      }
    }
  }
  if (branch == branch_for_process(pid))
    return host_backed_attributes(branch, path, resolved->node);
  return get_node_attributes(branch, resolved->node);
}

FsResult<void> FsCore::set_mode(Pid pid, std::string_view path, std::uint32_t mode) {
  const BranchId branch = branch_for_process(pid);
  QV_TRY(ensure_overlay_copy_up(pid, path));
  const NodeId node_id = QV_TRY(resolve_following_symlinks(pid, path));
  std::uint32_t stored = 0;
  {
    auto tables = node_tables_->lock();
    const Node* found = tables->get(branch, node_id);
    if (found == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    const Node snapshot = *found;
    tables.unlock();
    stored = QV_TRY(sanitize_mode_change(pid, snapshot, mode));
    if (host_mirroring() && snapshot.is_dir())
      stored |= 0111;
    auto relocked = node_tables_->lock();
    Node* node = relocked->get_mut(branch, node_id);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (trace_permissions_) {
      QV_DEBUG("quorvelfs::permissions", "set_mode", {"old_mode", node->mode},
               {"new_mode", stored});
    }
    node->mode = stored;
    stamp_changed(*node);
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  if (host_mirroring()) {
    std::vector<std::filesystem::path> hosts;
    if (auto backstore_path = backstore_path_for_workspace_path(path)) {
      hosts.push_back(*backstore_path);
    }
    hosts.emplace_back(std::string(path));
    // One call, never following a link: a link swapped in after a check
    // would otherwise hand the new mode to whatever it points at.
    for (const auto& host : hosts) {
      static_cast<void>(
          host_->fchmodat(qv_platform::kCurrentDirectory, host, mode & 07777, AT_SYMLINK_NOFOLLOW));
    }
  }
  return {};
}

FsResult<void> FsCore::set_mode_in_branch(BranchId branch, Pid pid, std::string_view path,
                                          std::uint32_t mode) {
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, user_for_process(pid)));
  const std::optional<Node> found = get_node_clone(branch, resolved.node);
  if (!found)
    return std::unexpected(FsErrorKind::NotFound);
  const std::uint32_t stored = QV_TRY(sanitize_mode_change(pid, *found, mode));
  {
    auto tables = node_tables_->lock();
    Node* node = tables->get_mut(branch, resolved.node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    node->mode = stored;
    stamp_changed(*node);
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::set_owner(Pid pid, std::string_view path, std::uint32_t uid,
                                 std::uint32_t gid) {
  const BranchId branch = branch_for_process(pid);
  QV_TRY(ensure_overlay_copy_up(pid, path));
  const std::optional<User> caller = user_for_process(pid);
  const auto resolved = resolve_path_impl(branch, path, caller);
  if (!resolved) {
    QV_DEBUG(kMetadataTarget, "set_owner failed to resolve path",
             {"path", qv_base::utf8_lossy(path)}, {"requested_uid", uid}, {"requested_gid", gid},
             {"error", resolved.error().display()});
    return std::unexpected(resolved.error());
  }
  if (enforcing() && resolved->parent) {
    if (!caller)
      return std::unexpected(FsErrorKind::AccessDenied);
    const std::optional<Node> parent = get_node_clone(branch, *resolved->parent);
    if (!parent)
      return std::unexpected(FsErrorKind::NotFound);
    const bool search = class_grants(*parent, *caller)[2];
    log_permission_event("allowed_for_user", path, *parent, *caller, false, false, true, true, true,
                         search, search);
    if (!search)
      return std::unexpected(FsErrorKind::AccessDenied);
  }

  auto tables = node_tables_->lock();
  const Node* current = tables->get(branch, resolved->node);
  if (current == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  const bool uid_given = uid != kUnchanged;
  const bool gid_given = gid != kUnchanged;
  const std::uint32_t new_uid = uid_given ? uid : current->uid;
  const std::uint32_t new_gid = gid_given ? gid : current->gid;
  const bool changing_uid = uid_given && uid != current->uid;
  const bool changing_gid = gid_given && gid != current->gid;

  OwnerDecision decision{true, nullptr, false};
  if (enforcing()) {
    const bool owner = caller && caller->uid == current->uid;
    if (!caller) {
      decision = {true, "ownership change allowed without registered process identity", false};
    } else if (bypasses(*caller)) {
      decision = {true, "ownership change allowed via root bypass", false};
    } else if (changing_uid && caller->uid != 0) {
      decision = {false, "denying uid change: non-root caller", true};
    } else if (gid_given && caller->uid != 0 && !owner) {
      decision = {false, "denying gid change: caller not file owner", true};
    } else if (gid_given && caller->uid != 0 && !has_group(*caller, gid)) {
      decision = {false, "denying gid change: caller missing requested group", true};
    } else if (!gid_given && uid_given && caller->uid != 0 && !owner) {
      decision = {true, "non-owner ownership change permitted", true};
    }
  }
  if (decision.message != nullptr) {
    const auto level = decision.warning ? qv_trace::Level::warn : qv_trace::Level::debug;
    QV_EVENT(level, kMetadataTarget, decision.message, {"pid", pid},
             {"caller_uid", caller ? caller->uid : kUnchanged},
             {"caller_gid", caller ? caller->gid : kUnchanged}, {"requested_uid", uid},
             {"requested_gid", gid}, {"new_uid", new_uid}, {"new_gid", new_gid},
             {"changing_uid", changing_uid}, {"changing_gid", changing_gid},
             {"groups", caller ? groups_identity_hash(caller->groups) : 0},
             {"node_uid", current->uid}, {"node_gid", current->gid});
  }
  if (!decision.allowed)
    return std::unexpected(FsErrorKind::OperationNotPermitted);
  Node* node = tables->get_mut(branch, resolved->node);
  node->uid = new_uid;
  node->gid = new_gid;
  if (changing_uid || changing_gid)
    node->mode &= ~06000u;
  stamp_changed(*node);
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::set_owner_in_branch(BranchId branch, Pid pid, std::string_view path,
                                           std::uint32_t uid, std::uint32_t gid) {
  const std::optional<User> caller = user_for_process(pid);
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, caller));
  auto tables = node_tables_->lock();
  if (tables->get(branch, resolved.node) == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (enforcing() && (!caller || caller->uid != 0)) {
    return std::unexpected(FsErrorKind::AccessDenied);
  }
  Node* node = tables->get_mut(branch, resolved.node);
  node->uid = uid;
  node->gid = gid;
  stamp_changed(*node);
  return {};
}

FsResult<void> FsCore::set_times(Pid pid, std::string_view path, const NodeTimes& times) {
  const BranchId branch = branch_for_process(pid);
  QV_TRY(ensure_overlay_copy_up(pid, path));
  const Resolved resolved = QV_TRY(resolve_path(pid, path));
  if (enforcing()) {
    // Only the owner may set arbitrary times.
    const std::optional<User> user = user_for_process(pid);
    const std::optional<Node> node = get_node_clone(branch, resolved.node);
    if (!user)
      return std::unexpected(FsErrorKind::AccessDenied);
    if (node && user->uid != 0 && user->uid != node->uid && !bypasses(*user)) {
      return std::unexpected(FsErrorKind::OperationNotPermitted);
    }
  }
  update_node_times(branch, resolved.node, times);
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<void> FsCore::set_times_to_now(Pid pid, std::string_view path) {
  const BranchId branch = branch_for_process(pid);
  QV_TRY(ensure_overlay_copy_up(pid, path));
  const Resolved resolved = QV_TRY(resolve_path(pid, path));
  if (enforcing()) {
    // Touching a file needs ownership or the right to write it.
    const std::optional<User> user = user_for_process(pid);
    const std::optional<Node> node = get_node_clone(branch, resolved.node);
    if (!user)
      return std::unexpected(FsErrorKind::AccessDenied);
    if (node && user->uid != 0 && user->uid != node->uid &&
        !allowed_for_user(*node, *user, false, true, false)) {
      return std::unexpected(FsErrorKind::AccessDenied);
    }
  }
  const Timespec now = current_time_components();
  NodeTimes times;
  const std::optional<Node> node = get_node_clone(branch, resolved.node);
  if (node) {
    times.times = node->times;
    times.nsecs = node->nsecs;
  }
  for (const std::size_t slot :
       {std::size_t{kAccessTime}, std::size_t{kModifyTime}, std::size_t{kChangeTime}}) {
    times.times[slot] = static_cast<std::int64_t>(now.seconds);
    times.nsecs[slot] = now.nanoseconds;
  }
  update_node_times(branch, resolved.node, times);
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<std::string> FsCore::readlink(Pid pid, std::string_view raw_path) {
  const BranchId branch = branch_for_process(pid);
  const std::string path = QV_TRY(expand_branch_links_counted(branch, raw_path)).first;
  const auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (resolved) {
    const std::optional<Node> node = get_node_clone(branch, resolved->node);
    if (!node)
      return std::unexpected(FsErrorKind::NotFound);
    if (!node->is_link())
      return std::unexpected(FsErrorKind::InvalidArgument);
    return node->link()->target;
  }
  if (resolved.error() == FsErrorKind::PathOutsideWorkspace) {
    // A path outside the workspace is the host's own object.
    const std::string target = QV_TRY(
        from_host(host_->readlinkat(qv_platform::kCurrentDirectory, path), kOutsideLinkKinds));
    return qv_base::utf8_lossy(target);
  }
  if (resolved.error() != FsErrorKind::NotFound)
    return std::unexpected(resolved.error());
  const auto lower = lower_stat_in_branch(branch, path);
  if (!lower)
    return std::unexpected(FsErrorKind::NotFound);
  if (!lower->is_symlink)
    return std::unexpected(FsErrorKind::InvalidArgument);
  return qv_base::utf8_lossy(QV_TRY(lower_->readlink(path)));
}

FsResult<std::string> FsCore::readlink_in_branch(BranchId branch, Pid pid, std::string_view path) {
  const Resolved resolved = QV_TRY(resolve_path_impl(branch, path, user_for_process(pid)));
  const std::optional<Node> node = get_node_clone(branch, resolved.node);
  if (!node)
    return std::unexpected(FsErrorKind::NotFound);
  if (!node->is_link())
    return std::unexpected(FsErrorKind::InvalidArgument);
  return node->link()->target;
}

FsResult<std::string> FsCore::xattr_get(Pid pid, std::string_view path, std::string_view name) {
  const BranchId branch = branch_for_process(pid);
  const Resolved resolved = QV_TRY(resolve_path(pid, path));
  auto tables = node_tables_->lock();
  const Node* node = tables->get(branch, resolved.node);
  if (node == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  const auto found = node->xattrs.find(std::string(name));
  if (found == node->xattrs.end())
    return std::unexpected(FsErrorKind::NotFound);
  return found->second;
}

FsResult<void> FsCore::xattr_set(Pid pid, std::string_view path, std::string_view name,
                                 std::string_view value) {
  const BranchId branch = branch_for_process(pid);
  const Resolved resolved = QV_TRY(resolve_path(pid, path));
  // Extended attributes are part of the file: changing them is writing.
  QV_TRY(check_may_write(branch, pid, resolved.node));
  {
    auto tables = node_tables_->lock();
    Node* node = tables->get_mut(branch, resolved.node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    node->xattrs.insert_or_assign(std::string(name), std::string(value));
  }
  emit_event(events::Modified{qv_base::utf8_lossy(path)});
  return {};
}

FsResult<std::vector<std::string>> FsCore::xattr_list(Pid pid, std::string_view path) {
  const BranchId branch = branch_for_process(pid);
  const Resolved resolved = QV_TRY(resolve_path(pid, path));
  auto tables = node_tables_->lock();
  const Node* node = tables->get(branch, resolved.node);
  if (node == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  std::vector<std::string> names;
  for (const auto& [name, value] : node->xattrs)
    names.push_back(name);
  return names;
}

}  // namespace quorvelfs_core::vfs
