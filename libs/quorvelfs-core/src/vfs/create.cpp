// Creating names: files, directories, special files, symbolic and hard
// links, and the node-level building blocks every name change shares.

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Host errors of the interposed steps, by kind.
constexpr HostKinds kMirrorKinds = {{ENOENT, FsErrorKind::NotFound},
                                    {EACCES, FsErrorKind::AccessDenied},
                                    {EPERM, FsErrorKind::AccessDenied},
                                    {EEXIST, FsErrorKind::AlreadyExists}};

// The checks a parent must pass under the node-table lock before a name is
// added to it.
FsResult<void> check_parent_accepts(const NodeTables& tables, BranchId branch, NodeId parent,
                                    std::string_view name, bool ignore_case) {
  const Node* directory = tables.get(branch, parent);
  if (directory == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (directory->dir() == nullptr)
    return std::unexpected(FsErrorKind::NotADirectory);
  if (casefold::contains_key(directory->dir()->children, name, ignore_case)) {
    return std::unexpected(FsErrorKind::AlreadyExists);
  }
  return {};
}

Node fresh_node(NodeId id, std::uint32_t uid, std::uint32_t gid, Node::Kind kind,
                std::uint32_t mode, std::uint32_t nlink) {
  const Timespec now = FsCore::current_time_components();
  Node node;
  node.id = id;
  node.kind = std::move(kind);
  node.mode = mode;
  node.uid = uid;
  node.gid = gid;
  node.nlink = nlink;
  node.times.fill(static_cast<std::int64_t>(now.seconds));
  node.nsecs.fill(now.nanoseconds);
  return node;
}

}  // namespace

FsCore::NameSplit FsCore::split_parent_name(std::string_view path) {
  const std::vector<std::string_view> components = split_components(path);
  if (components.empty())
    return {};
  const std::string_view last = components.back();
  NameSplit split;
  std::string parent = !path.empty() && path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    parent = join_path(parent, components[i]);
  }
  split.parent = parent.empty() ? "." : parent;
  if (last != "." && last != ".." && qv_base::is_valid_utf8(last))
    split.name = std::string(last);
  return split;
}

FsResult<FsCore::NewName> FsCore::split_new_name(std::string_view path) {
  NameSplit split = split_parent_name(path);
  if (!split.parent)
    return std::unexpected(FsErrorKind::InvalidArgument);
  if (!split.name)
    return std::unexpected(FsErrorKind::InvalidName);
  return NewName{std::move(*split.parent), std::move(*split.name)};
}

// ---- Node builders and building blocks ------------------------------------------

NodeId FsCore::create_file_node(BranchId branch, ContentId content) {
  Node::File file;
  file.streams.emplace("", Node::Stream{content, 0, false});
  Node node = fresh_node(allocate_node_id(), config_.security.default_uid,
                         config_.security.default_gid, std::move(file), 0644, 1);
  const NodeId id = node.id;
  node_tables_->lock()->insert(branch, id, std::move(node));
  return id;
}

NodeId FsCore::create_directory_node(BranchId branch) {
  Node node = fresh_node(allocate_node_id(), config_.security.default_uid,
                         config_.security.default_gid, Node::Dir{}, 0755, 2);
  const NodeId id = node.id;
  node_tables_->lock()->insert(branch, id, std::move(node));
  return id;
}

NodeId FsCore::create_special_node(BranchId branch, Special::Kind kind, std::uint64_t rdev) {
  Node node = fresh_node(allocate_node_id(), config_.security.default_uid,
                         config_.security.default_gid, Node::File{}, 0644, 1);
  const bool has_device = kind == Special::Kind::Char || kind == Special::Kind::Block;
  node.special = Special{kind, has_device ? rdev : 0};
  const NodeId id = node.id;
  node_tables_->lock()->insert(branch, id, std::move(node));
  return id;
}

NodeId FsCore::create_symlink_node(BranchId branch, std::string_view target, LinkKind link_kind) {
  Node node =
      fresh_node(allocate_node_id(), config_.security.default_uid, config_.security.default_gid,
                 Node::Link{std::string(target), link_kind}, 0777, 1);
  const NodeId id = node.id;
  node_tables_->lock()->insert(branch, id, std::move(node));
  symlinks_present_ = true;
  return id;
}

void FsCore::set_owner_of_new_node(BranchId branch, NodeId node, const std::optional<User>& user) {
  if (!user)
    return;
  auto tables = node_tables_->lock();
  if (Node* found = tables->get_mut(branch, node)) {
    found->uid = user->uid;
    found->gid = user->gid;
  }
}

FsResult<void> FsCore::link_child_into_parent(BranchId branch, NodeId parent, std::string_view name,
                                              NodeId child) {
  auto tables = node_tables_->lock();
  const Node* child_node = tables->get(branch, child);
  const bool child_is_dir = child_node != nullptr && child_node->is_dir();
  QV_TRY(check_parent_accepts(*tables, branch, parent, name, ignore_case()));
  Node* directory = tables->get_mut(branch, parent);
  directory->dir()->children.emplace(std::string(name), child);
  const Timespec now = current_time_components();
  directory->times[kModifyTime] = directory->times[kChangeTime] =
      static_cast<std::int64_t>(now.seconds);
  directory->nsecs[kModifyTime] = directory->nsecs[kChangeTime] = now.nanoseconds;
  if (child_is_dir && directory->nlink < std::numeric_limits<std::uint32_t>::max()) {
    ++directory->nlink;
  }
  return {};
}

void FsCore::increment_link_count(BranchId branch, NodeId node) {
  auto tables = node_tables_->lock();
  if (Node* found = tables->get_mut(branch, node);
      found && found->nlink < std::numeric_limits<std::uint32_t>::max()) {
    ++found->nlink;
  }
}

std::uint32_t FsCore::decrement_link_count(BranchId branch, NodeId node) {
  auto tables = node_tables_->lock();
  Node* found = tables->get_mut(branch, node);
  if (found == nullptr || found->nlink == 0)
    return 0;
  return --found->nlink;
}

void FsCore::update_node_times(BranchId branch, NodeId node, const NodeTimes& times) {
  auto tables = node_tables_->lock();
  if (Node* found = tables->get_mut(branch, node)) {
    found->times = times.times;
    found->nsecs = times.nsecs;
  }
  // An in-memory engine keeps no host file behind a blob, so there is no
  // modification time to settle.
}

FsResult<Resolved> FsCore::resolve_dir_for_new_name_in_branch(BranchId branch, Pid pid,
                                                              std::string_view parent,
                                                              const std::optional<User>& user) {
  auto resolved = resolve_path_impl(branch, parent, user);
  if (resolved || resolved.error() != FsErrorKind::NotFound)
    return resolved;
  QV_TRY(copy_up_lower_object_in_branch(branch, pid, parent));
  return resolve_path_impl(branch, parent, user);
}

// ---- Files --------------------------------------------------------------------

FsResult<HandleId> FsCore::create_file_under(BranchId branch, Pid pid, std::string_view path,
                                             NodeId parent, std::string_view name,
                                             const std::optional<User>& user,
                                             const OpenOptions& options) {
  QV_TRY(ensure_parent_dir_allows_creation(branch, pid, parent));
  QV_TRY(check_parent_accepts(*node_tables_->lock(), branch, parent, name, ignore_case()));
  const ContentId content = QV_TRY(storage_->allocate({}));
  const NodeId node = create_file_node(branch, content);
  QV_TRY(link_child_into_parent(branch, parent, name, node));
  set_owner_of_new_node(branch, node, user);
  return make_file_handle(branch, pid, config_.track_events ? std::string(path) : std::string(),
                          options, node);
}

FsResult<HandleId> FsCore::create(Pid pid, std::string_view path, const OpenOptions& options) {
  const BranchId branch = branch_for_process(pid);
  if (QV_TRY(path_exists(pid, path)))
    return std::unexpected(FsErrorKind::AlreadyExists);
  const NewName split = QV_TRY(split_new_name(path));
  QV_TRY(ensure_overlay_copy_up(pid, split.parent));
  const std::optional<User> user = user_for_process(pid);
  const NodeId parent = QV_TRY(resolve_path_impl(branch, split.parent, user)).node;
  const HandleId handle =
      QV_TRY(create_file_under(branch, pid, path, parent, split.name, user, options));
  clear_whiteout_in_branch(branch, path);
  emit_created(path);
  return handle;
}

FsResult<HandleId> FsCore::create_in_branch(BranchId branch, Pid pid, std::string_view path,
                                            const OpenOptions& options) {
  const std::optional<User> user = user_for_process(pid);
  if (resolve_path_impl(branch, path, user))
    return std::unexpected(FsErrorKind::AlreadyExists);
  const NewName split = QV_TRY(split_new_name(path));
  const NodeId parent =
      QV_TRY(resolve_dir_for_new_name_in_branch(branch, pid, split.parent, user)).node;
  const HandleId handle =
      QV_TRY(create_file_under(branch, pid, path, parent, split.name, user, options));
  emit_created(path);
  return handle;
}

// ---- Directories ----------------------------------------------------------------

FsResult<void> FsCore::make_directory_under(BranchId branch, std::string_view path, NodeId parent,
                                            std::string_view name, const std::optional<User>& user,
                                            std::uint32_t mode) {
  if (enforcing() && user) {
    const std::optional<Node> directory = get_node_clone(branch, parent);
    if (!directory)
      return std::unexpected(FsErrorKind::NotFound);
    if (!allowed_for_user(*directory, *user, false, true, true)) {
      return std::unexpected(FsErrorKind::AccessDenied);
    }
  }
  QV_TRY(check_parent_accepts(*node_tables_->lock(), branch, parent, name, ignore_case()));
  const NodeId node = create_directory_node(branch);
  {
    auto tables = node_tables_->lock();
    if (Node* made = tables->get_mut(branch, node))
      made->mode = mode;
  }
  set_owner_of_new_node(branch, node, user);
  QV_TRY(link_child_into_parent(branch, parent, name, node));
  branch_made_object_at(branch, path);
  return {};
}

FsResult<void> FsCore::mkdir(Pid pid, std::string_view raw_path, std::uint32_t mode) {
  const BranchId branch = branch_for_process(pid);
  const std::string path = QV_TRY(expand_branch_links_counted(branch, raw_path)).first;
  const NewName split = QV_TRY(split_new_name(path));
  if (split.name.size() > kMaxNameBytes)
    return std::unexpected(FsErrorKind::NameTooLong);
  const std::optional<User> user = user_for_process(pid);
  const std::uint32_t owner_uid = user ? user->uid : config_.security.default_uid;
  const std::uint32_t owner_gid = user ? user->gid : config_.security.default_gid;

  if (host_mirroring()) {
    switch (classify_path(branch, path)) {
      case PathClass::WritableCarveout: {
        // An existing directory stays as it is: never hand another user's
        // directory over to the caller.
        if (auto made = make_directory_as(*host_, path, mode, HostOwner{owner_uid, owner_gid});
            !made) {
          return std::unexpected(with_kinds(std::move(made).error(), kMirrorKinds));
        }
        return {};
      }
      case PathClass::OverlayPath: {
        if (!backstore_)
          return std::unexpected(FsErrorKind::Unsupported);
        const auto host = backstore_path_for_workspace_path(path);
        if (!host)
          return std::unexpected(FsErrorKind::InvalidArgument);
        if (host_->stat(*host))
          return std::unexpected(FsError(FsErrorKind::AlreadyExists).at(host->string()));
        if (auto made = make_dir_all(*host_, *host); !made)
          return std::unexpected(with_kinds(std::move(made).error(), kMirrorKinds));
        set_directory_mode(*host_, *host, mode);
        return {};
      }
      case PathClass::Outside: {
        const auto status = host_->stat(path);
        if (!status)
          return std::unexpected(FsError(FsErrorKind::AccessDenied).at(path));
        return std::unexpected(FsError(S_ISDIR(status->st_mode) ? FsErrorKind::AlreadyExists
                                                                : FsErrorKind::NotADirectory)
                                   .at(path));
      }
      case PathClass::Blacklisted:
        return std::unexpected(FsErrorKind::AccessDenied);
      case PathClass::Workspace:
        break;
    }
  }

  if (QV_TRY(path_exists(pid, path)))
    return std::unexpected(FsErrorKind::AlreadyExists);
  QV_TRY(ensure_overlay_copy_up(pid, split.parent));
  const NodeId parent = QV_TRY(resolve_path(pid, split.parent)).node;
  QV_TRY(make_directory_under(branch, path, parent, split.name, user, mode));

  if (host_mirroring()) {
    std::filesystem::path host(path);
    if (const auto effective = effective_vfs_path(path); effective && config_.overlay.lower_root) {
      host = *config_.overlay.lower_root / effective->substr(1);
    }
    if (const auto made = make_directory_as(*host_, host, mode, HostOwner{owner_uid, owner_gid});
        !made && made.error().os_error()->code != EEXIST) {
      emit_event(
          events::Created{"[mkdir-to-disk failed: " + made.error().os_error()->text() + "]"});
    }
  }
  emit_created(path);
  return {};
}

FsResult<void> FsCore::mkdir_in_branch(BranchId branch, Pid pid, std::string_view path,
                                       std::uint32_t mode) {
  const std::optional<User> user = user_for_process(pid);
  if (resolve_path_impl(branch, path, user))
    return std::unexpected(FsErrorKind::AlreadyExists);
  const NewName split = QV_TRY(split_new_name(path));
  const NodeId parent =
      QV_TRY(resolve_dir_for_new_name_in_branch(branch, pid, split.parent, user)).node;
  QV_TRY(make_directory_under(branch, path, parent, split.name, user, mode));
  emit_created(path);
  return {};
}

// ---- Special files ----------------------------------------------------------------

FsResult<void> FsCore::mknod(Pid pid, std::string_view path, std::uint32_t mode,
                             std::uint64_t rdev) {
  switch ((mode >> 12) & 0xF) {
    case 0:
    case 8: {
      OpenOptions options;
      options.write = true;
      options.create = true;
      const HandleId handle = QV_TRY(create(pid, path, options));
      const auto moded = set_mode(pid, path, mode & 07777);
      QV_TRY(close(pid, handle));
      return moded;
    }
    case 1:
      return create_special_at_path(pid, path, Special::Kind::Fifo, rdev, mode);
    case 2:
      return create_special_at_path(pid, path, Special::Kind::Char, rdev, mode);
    case 6:
      return create_special_at_path(pid, path, Special::Kind::Block, rdev, mode);
    case 12:
      return create_special_at_path(pid, path, Special::Kind::Socket, rdev, mode);
    default:
      return std::unexpected(FsErrorKind::Unsupported);
  }
}

FsResult<void> FsCore::create_special_at_path(Pid pid, std::string_view path, Special::Kind kind,
                                              std::uint64_t rdev, std::uint32_t mode) {
  const BranchId branch = branch_for_process(pid);
  if (QV_TRY(path_exists(pid, path)))
    return std::unexpected(FsErrorKind::AlreadyExists);
  const NewName split = QV_TRY(split_new_name(path));
  const std::optional<User> user = user_for_process(pid);
  const NodeId parent = QV_TRY(resolve_path_impl(branch, split.parent, user)).node;
  QV_TRY(ensure_parent_dir_allows_creation(branch, pid, parent));
  QV_TRY(check_parent_accepts(*node_tables_->lock(), branch, parent, split.name, ignore_case()));
  const NodeId node = create_special_node(branch, kind, rdev);
  {
    auto tables = node_tables_->lock();
    if (Node* made = tables->get_mut(branch, node))
      made->mode = mode & 07777;
  }
  set_owner_of_new_node(branch, node, user);
  QV_TRY(link_child_into_parent(branch, parent, split.name, node));
  emit_created(path);
  return {};
}

// ---- Symbolic links ----------------------------------------------------------------

FsResult<void> FsCore::create_link_node_at(Pid pid, std::string_view target,
                                           std::string_view raw_link_path, LinkKind link_kind) {
  const BranchId branch = branch_for_process(pid);
  const std::string path = QV_TRY(expand_branch_links_counted(branch, raw_link_path)).first;
  if (QV_TRY(path_exists(pid, path)))
    return std::unexpected(FsErrorKind::AlreadyExists);
  const std::vector<std::string_view> components = split_components(path);
  if (components.empty() || components.back() == "." || components.back() == "..") {
    return std::unexpected(FsErrorKind::InvalidArgument);
  }
  const NameSplit split = split_parent_name(path);
  const std::string name = qv_base::utf8_lossy(components.back());
  QV_TRY(ensure_overlay_copy_up(pid, *split.parent));
  const NodeId parent = QV_TRY(resolve_path(pid, *split.parent)).node;
  QV_TRY(check_parent_accepts(*node_tables_->lock(), branch, parent, name, ignore_case()));
  const NodeId node = create_symlink_node(branch, target, link_kind);
  QV_TRY(link_child_into_parent(branch, parent, name, node));
  emit_created(path);
  return {};
}

FsResult<void> FsCore::create_link_in_branch(BranchId branch, Pid pid, std::string_view target,
                                             std::string_view link_path, LinkKind link_kind) {
  const std::optional<User> user = user_for_process(pid);
  if (resolve_path_impl(branch, link_path, user)) {
    return std::unexpected(FsErrorKind::AlreadyExists);
  }
  const NewName split = QV_TRY(split_new_name(link_path));
  const NodeId parent =
      QV_TRY(resolve_dir_for_new_name_in_branch(branch, pid, split.parent, user)).node;
  QV_TRY(check_dir_permissions(pid, parent, nullptr, branch));
  const NodeId node = create_symlink_node(branch, target, link_kind);
  set_owner_of_new_node(branch, node, user);
  QV_TRY(link_child_into_parent(branch, parent, split.name, node));
  emit_created(link_path);
  return {};
}

// ---- Hard links ----------------------------------------------------------------------

FsResult<void> FsCore::link(Pid pid, std::string_view existing, std::string_view new_path) {
  const auto cross_device = [](FsError error) {
    return error == FsErrorKind::PathOutsideWorkspace ? FsError(FsErrorKind::CrossDeviceLink)
                                                      : error;
  };
  const BranchId branch = branch_for_process(pid);
  const std::optional<User> user = user_for_process(pid);
  const auto source = resolve_path_impl(branch, existing, user);
  if (!source)
    return std::unexpected(cross_device(source.error()));
  const std::optional<Node> source_node = get_node_clone(branch, source->node);
  if (!source_node)
    return std::unexpected(FsErrorKind::NotFound);
  if (source_node->is_dir())
    return std::unexpected(FsErrorKind::IsADirectory);
  const auto exists = path_exists(pid, new_path);
  if (!exists)
    return std::unexpected(cross_device(exists.error()));
  if (*exists)
    return std::unexpected(FsErrorKind::AlreadyExists);
  const NewName split = QV_TRY(split_new_name(new_path));
  QV_TRY(ensure_overlay_copy_up(pid, split.parent));
  const auto parent = resolve_path_impl(branch, split.parent, user);
  if (!parent)
    return std::unexpected(cross_device(parent.error()));
  if (enforcing() && user) {
    const std::optional<Node> directory = get_node_clone(branch, parent->node);
    const std::optional<Node> linked = get_node_clone(branch, source->node);
    if (!directory || !linked)
      return std::unexpected(FsErrorKind::NotFound);
    if (!allowed_for_user(*directory, *user, false, true, true) ||
        !allowed_for_user(*linked, *user, true, false, false)) {
      return std::unexpected(FsErrorKind::AccessDenied);
    }
  }
  QV_TRY(link_child_into_parent(branch, parent->node, split.name, source->node));
  {
    auto tables = node_tables_->lock();
    if (Node* linked = tables->get_mut(branch, source->node)) {
      if (linked->nlink < std::numeric_limits<std::uint32_t>::max())
        ++linked->nlink;
      linked->times[kChangeTime] = static_cast<std::int64_t>(current_timestamp());
    }
  }
  if (host_mirroring()) {
    const std::filesystem::path host_new(new_path);
    static_cast<void>(make_dir_all(*host_, host_new.parent_path()));
    static_cast<void>(host_->linkat(qv_platform::kCurrentDirectory, std::string(existing),
                                    qv_platform::kCurrentDirectory, host_new, 0));
  }
  if (backstore_) {
    const auto from = backstore_path_for_workspace_path(existing);
    const auto to = backstore_path_for_workspace_path(new_path);
    if (from && to) {
      if (const auto status = host_->stat(*from); status && S_ISREG(status->st_mode)) {
        static_cast<void>(make_dir_all(*host_, to->parent_path()));
        static_cast<void>(host_->linkat(qv_platform::kCurrentDirectory, *from,
                                        qv_platform::kCurrentDirectory, *to, 0));
      }
    }
  }
  emit_created(new_path);
  return {};
}

FsResult<void> FsCore::link_in_branch(BranchId branch, Pid pid, std::string_view existing,
                                      std::string_view new_path) {
  const std::optional<User> user = user_for_process(pid);
  const Resolved source = QV_TRY(resolve_path_impl(branch, existing, user));
  const std::optional<Node> source_node = get_node_clone(branch, source.node);
  if (!source_node)
    return std::unexpected(FsErrorKind::NotFound);
  if (source_node->is_dir())
    return std::unexpected(FsErrorKind::IsADirectory);
  if (resolve_path_impl(branch, new_path, user)) {
    return std::unexpected(FsErrorKind::AlreadyExists);
  }
  const NewName split = QV_TRY(split_new_name(new_path));
  const NodeId parent =
      QV_TRY(resolve_dir_for_new_name_in_branch(branch, pid, split.parent, user)).node;
  QV_TRY(check_dir_permissions(pid, parent, nullptr, branch));
  QV_TRY(link_child_into_parent(branch, parent, split.name, source.node));
  increment_link_count(branch, source.node);
  return {};
}

}  // namespace quorvelfs_core::vfs
