// Copy-up from the lower layer, un-sharing blobs before writes, the
// backstore tree and the branch's whiteout bookkeeping.

#include <sys/stat.h>

#include "host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/storage/backstore.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "vfs/read_lower_file.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr const char* kTraceTarget = "quorvelfs::copy_up";

// The lower layer's identity of an object, kept where it names the object
// itself: always for a directory, else only when its companion value says
// the object has no other names.
std::optional<std::uint64_t> copy_up_identity(const LowerFs& lower, std::string_view path,
                                              bool is_dir) {
  const auto identity = lower.identity(path);
  if (!identity || !*identity || ((*identity)->companion >= 2 && !is_dir))
    return std::nullopt;
  return (*identity)->value;
}

Timespec timespec_of(const struct timespec& time) {
  if (time.tv_sec < 0)
    return {};
  return Timespec{static_cast<std::uint64_t>(time.tv_sec),
                  static_cast<std::uint32_t>(time.tv_nsec)};
}

}  // namespace

FsResult<void> FsCore::copy_up_from_lower_in_branch(BranchId branch, Pid pid,
                                                    std::string_view path) {
  if (!lower_)
    return std::unexpected(FsErrorKind::NotFound);
  const std::optional<User> user = user_for_process(pid);
  const Attributes lower = QV_TRY(lower_->stat(path));
  const NameSplit split = split_parent_name(path);
  if (split.parent && *split.parent != "/" &&
      !resolve_path_impl(branch, *split.parent, user).has_value()) {
    QV_TRY(copy_up_from_lower_in_branch(branch, pid, *split.parent));
  }
  if (!split.parent)
    return std::unexpected(FsErrorKind::InvalidArgument);
  if (!split.name)
    return std::unexpected(FsErrorKind::InvalidName);
  const NodeId parent = QV_TRY(resolve_path_impl(branch, *split.parent, user)).node;

  std::uint32_t uid = lower.uid;
  std::uint32_t gid = lower.gid;
  // Without permission checks the copy belongs to its caller; with them it
  // keeps its lower owner, so copying an object up never grants a right.
  if (user && user->uid != lower.uid && !enforcing()) {
    uid = user->uid;
    gid = user->gid;
  }
  const std::optional<std::uint64_t> host_identity = copy_up_identity(*lower_, path, lower.is_dir);
  NodeTimes times;
  for (std::size_t i = 0; i < times.times.size(); ++i) {
    times.times[i] = static_cast<std::int64_t>(lower.times[i].seconds);
    times.nsecs[i] = lower.times[i].nanoseconds;
  }

  std::optional<NodeId> made;
  std::optional<std::uint32_t> mode;
  std::optional<std::uint64_t> size;
  if (lower.is_symlink) {
    if (const auto object = lower_->lookup(path);
        object && object->kind == LowerObject::Kind::Link) {
      made = create_symlink_node(branch, object->target, object->link_kind);
      if (const auto metadata = lower_->metadata(path); metadata && *metadata) {
        if (const auto converted = file_times_of(**metadata))
          times = *converted;
      }
    }
  } else if (lower.is_dir) {
    made = create_directory_node(branch);
    mode = lower.mode & 07777;
  }
  if (!made) {
    // A regular file (or a link that vanished meanwhile): share storage with
    // the host file where the backend can, else copy the bytes.
    std::optional<ContentId> content;
    if (auto cloned = storage_->allocate_from_reflink(lower_->host_path(path))) {
      QV_TRACE(kTraceTarget, "copy_up_from_lower: reflink fast path");
      content = *cloned;
      size = lower.size;
    } else {
      QV_TRACE(kTraceTarget, "copy_up_from_lower: byte-copy slow path");
      const std::string bytes = QV_TRY(read_lower_file(*host_, *lower_, path));
      content = QV_TRY(storage_->allocate(bytes));
      size = bytes.size();
    }
    made = create_file_node(branch, *content);
    mode = lower.mode & 07777;
  }
  {
    auto tables = node_tables_->lock();
    if (Node* node = tables->get_mut(branch, *made)) {
      node->uid = uid;
      node->gid = gid;
      node->times = times.times;
      node->nsecs = times.nsecs;
      node->stable_ino = path_hash(path);
      node->host_identity = host_identity;
      if (mode)
        node->mode = *mode;
      if (size && node->file() && node->file()->streams.contains(""))
        node->file()->streams.at("").size = *size;
    }
  }
  QV_TRY(link_child_into_parent(branch, parent, *split.name, *made));
  clear_whiteout_in_branch(branch, path);
  return {};
}

FsResult<void> FsCore::copy_up_from_lower(Pid pid, std::string_view path) {
  return copy_up_from_lower_in_branch(branch_for_process(pid), pid, path);
}

FsResult<void> FsCore::ensure_overlay_copy_up(Pid pid, std::string_view path) {
  if (!config_.overlay.enabled)
    return {};
  const auto resolved = resolve_path(pid, path);
  if (resolved)
    return {};
  if (resolved.error() == FsErrorKind::AccessDenied ||
      resolved.error() == FsErrorKind::OperationNotPermitted) {
    return std::unexpected(resolved.error());
  }
  if (lower_layer_provides(pid, path))
    return copy_up_from_lower(pid, path);
  return {};
}

FsResult<void> FsCore::copy_up_lower_object_in_branch(BranchId branch, Pid pid,
                                                      std::string_view path) {
  const std::optional<User> user = user_for_process(pid);
  const auto resolved = resolve_path_impl(branch, path, user);
  if (resolved || resolved.error() != FsErrorKind::NotFound || !lower_ ||
      !lower_visible_in_branch(branch, path) || !lower_->stat(path)) {
    return {};
  }
  QV_TRY(copy_up_for_move(branch, pid, path));
  const NodeId node = QV_TRY(resolve_path_impl(branch, path, user)).node;
  const std::string key = whiteout_key(path);
  auto handles = handles_.lock();
  for (auto& [id, handle] : *handles) {
    if (handle.branch == branch && handle.node == 0 && handle.file() != nullptr &&
        whiteout_key(handle.path) == key) {
      handle.node = node;
    }
  }
  return {};
}

FsResult<void> FsCore::copy_up_for_move(BranchId branch, Pid pid, std::string_view path) {
  const Attributes lower = QV_TRY(lower_stat_in_branch(branch, path));
  if (!host_mirroring() || lower.is_symlink || !backstore_ || backstore_->root_path().empty()) {
    return copy_up_from_lower_in_branch(branch, pid, path);
  }
  // Interposed: the object becomes a real host object in the backstore tree,
  // which interposed processes use directly, and the branch gets a node
  // that refers to it.
  const std::string mapped = QV_TRY(effective_vfs_path(path));
  if (lower.is_dir) {
    QV_TRY(copy_up_directory_chain(branch, mapped));
  } else {
    if (!config_.overlay.lower_root)
      return std::unexpected(FsErrorKind::InvalidArgument);
    const std::optional<std::filesystem::path> upper = backstore_host_path(mapped);
    if (!upper)
      return std::unexpected(FsErrorKind::InvalidArgument);
    QV_TRY(copy_up_directory_chain(branch, parent_path(mapped).value_or("/")));
    QV_TRY(copy_lower_file_for_move(lower_->host_path(mapped), *upper));
  }
  QV_TRY(register_lower_copyup_node_in_branch(branch, pid, path, mapped, lower));
  return {};
}

FsResult<void> FsCore::copy_lower_file_for_move(const std::filesystem::path& source,
                                                const std::filesystem::path& destination) {
  if (!backstore_)
    return std::unexpected(FsErrorKind::Unsupported);
  // An object already at the destination is the upper copy an interposed
  // process made or a concurrent copy-up just placed: copying the lower file
  // over it would lose those bytes.
  if (host_->lstat(destination)) {
    QV_DEBUG(kTraceTarget, "copy-up kept the object already in the backstore",
             {"host_path", destination.string()});
    return {};
  }
  if (backstore_->supports_native_reflink()) {
    auto cloned = try_reflink(*host_, source, destination);
    if (cloned) {
      reflinked_copy_ups_.fetch_add(1, std::memory_order_relaxed);
      QV_DEBUG(kTraceTarget, "fd_open copy-up: cloned (reflink)");
      return {};
    }
    if (!reflink_refused(cloned.error()))
      return std::unexpected(std::move(cloned).error());
    QV_DEBUG(kTraceTarget,
             "fd_open copy-up: clone-capable backstore refused this pair; falling back to "
             "bounded copy");
  }
  QV_TRY(copy_host_file(*host_, source, destination));
  copied_copy_ups_.fetch_add(1, std::memory_order_relaxed);
  return {};
}

FsResult<void> FsCore::copy_up_directory_chain(BranchId, std::string_view volume_dir) {
  if (!backstore_)
    return {};
  const auto directory = backstore_host_path(volume_dir);
  if (!directory)
    return std::unexpected(FsErrorKind::InvalidArgument);
  return make_dir_all(*host_, *directory);
}

FsResult<NodeId> FsCore::register_lower_copyup_node(Pid pid, std::string_view path,
                                                    std::string_view volume_path,
                                                    const Attributes& lower) {
  return register_lower_copyup_node_in_branch(branch_for_process(pid), pid, path, volume_path,
                                              lower);
}

FsResult<NodeId> FsCore::register_lower_copyup_node_in_branch(BranchId branch, Pid pid,
                                                              std::string_view path,
                                                              std::string_view volume_path,
                                                              const Attributes& lower) {
  const std::optional<std::uint64_t> host_identity =
      lower_ ? copy_up_identity(*lower_, volume_path, lower.is_dir) : std::nullopt;
  return register_fd_node_in_branch(branch, pid, path, volume_path, lower, host_identity);
}

FsResult<void> FsCore::eager_upperize_for_write(BranchId branch, NodeId node_id) {
  std::vector<std::pair<std::string, ContentId>> shared;
  {
    auto tables = node_tables_->lock();
    Node* node = tables->get_mut(branch, node_id);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    const Node::File* file = node->file();
    if (file == nullptr)
      return {};
    for (const auto& [name, stream] : file->streams) {
      if (!stream.is_private)
        shared.emplace_back(name, stream.blob);
    }
  }
  for (const auto& [name, blob] : shared) {
    const ContentId clone = QV_TRY(storage_->clone_cow(blob));
    auto tables = node_tables_->lock();
    StoredNode* node = tables->get_mut(branch, node_id);
    const auto stream = node == nullptr || node->file() == nullptr
                            ? std::nullopt
                            : std::optional(node->file()->streams.find(name));
    if (stream && *stream != node->file()->streams.end() && (*stream)->second.blob == blob) {
      node->set_stream(name, Node::Stream{clone, (*stream)->second.size, true});
    } else {
      static_cast<void>(storage_->release(clone));
    }
  }
  return {};
}

// ---- The backstore tree ------------------------------------------------------------

FsResult<std::optional<std::filesystem::path>> FsCore::interpose_upper_path(
    std::string_view path) const {
  if (!host_mirroring() || !backstore_)
    return std::nullopt;
  QV_TRY(effective_vfs_path(path));
  return backstore_path_for_workspace_path(path);
}

std::optional<std::filesystem::path> FsCore::backstore_path_for_workspace_path(
    std::string_view path) const {
  const auto mapped = effective_vfs_path(path);
  if (!mapped)
    return std::nullopt;
  return backstore_host_path(*mapped);
}

std::optional<std::filesystem::path> FsCore::backstore_host_path(
    std::string_view volume_path) const {
  if (!backstore_)
    return std::nullopt;
  const std::filesystem::path root = backstore_->root_path();
  const std::string normalized = lexically_normalize_path(volume_path);
  // Without a root, or for a relative path still climbing with "..", the
  // join would name a host object outside the backstore.
  if (root.empty() || normalized == ".." || normalized.starts_with("../"))
    return std::nullopt;
  std::string_view relative = normalized;
  while (!relative.empty() && relative.front() == '/')
    relative.remove_prefix(1);
  if (relative.empty() || relative == ".")
    return root;
  return root / relative;
}

void FsCore::remove_backstore_file_for_path(std::string_view path) const {
  const auto host = backstore_path_for_workspace_path(path);
  if (!host)
    return;
  if (const auto removed = host_->unlink(*host); !removed && !missing(removed.error())) {
    QV_DEBUG(kTraceTarget, "failed to remove backstore file during unlink",
             {"path", qv_base::utf8_lossy(path)}, {"host_path", host->string()},
             {"error", removed.error().text()});
  }
}

void FsCore::remove_backstore_dir_for_path(std::string_view path) const {
  const auto host = backstore_path_for_workspace_path(path);
  if (!host)
    return;
  if (const auto removed = host_->rmdir(*host); !removed && !missing(removed.error())) {
    QV_DEBUG(kTraceTarget, "failed to remove backstore directory during rmdir",
             {"path", qv_base::utf8_lossy(path)}, {"host_path", host->string()},
             {"error", removed.error().text()});
  }
}

FsResult<void> FsCore::remove_existing_backstore_entry(
    const std::filesystem::path& host_path) const {
  const auto status = host_->lstat(host_path);
  if (!status) {
    if (missing(status.error()))
      return {};
    return std::unexpected(host_failure(status.error()));
  }
  return from_host(S_ISDIR(status->st_mode) ? host_->rmdir(host_path) : host_->unlink(host_path));
}

FsResult<void> FsCore::remove_interpose_upper_file(std::string_view path) const {
  const auto host = QV_TRY(interpose_upper_path(path));
  if (!host)
    return {};
  const auto status = host_->lstat(*host);
  if (!status) {
    if (missing(status.error()))
      return {};
    return std::unexpected(host_failure(status.error()));
  }
  if (S_ISDIR(status->st_mode))
    return std::unexpected(FsError(FsErrorKind::IsADirectory).at(path));
  return from_host(host_->unlink(*host));
}

std::optional<Attributes> FsCore::try_reconcile_unhooked_backstore_entry(Pid pid,
                                                                         std::string_view path) {
  if (!host_mirroring() || is_whiteout_in_branch(branch_for_process(pid), path)) {
    return std::nullopt;
  }
  const auto mapped = effective_vfs_path(path);
  if (!mapped)
    return std::nullopt;
  const auto host = backstore_host_path(*mapped);
  if (!host)
    return std::nullopt;
  const auto status = host_->lstat(*host);
  if (!status)
    return std::nullopt;
  const Attributes attributes = attributes_from_host_metadata(*status);
  if (!attributes.is_dir && !attributes.is_symlink) {
    // The file becomes part of the branch on first sight; should that fail,
    // the caller still learns what is there.
    [[maybe_unused]] const auto registered =
        register_fd_node(pid, path, *mapped, attributes, std::nullopt);
  }
  return attributes;
}

Attributes FsCore::attributes_from_host_metadata(const struct ::stat& status) {
  Attributes attributes;
  attributes.size = static_cast<std::uint64_t>(status.st_size);
  attributes.times[kAccessTime] = timespec_of(status.st_atim);
  attributes.times[kModifyTime] = timespec_of(status.st_mtim);
  // The plain status carries no birth time here; the status-change time
  // stands in for it.
  attributes.times[kChangeTime] = attributes.times[kBirthTime] = timespec_of(status.st_ctim);
  attributes.uid = status.st_uid;
  attributes.gid = status.st_gid;
  attributes.nlink = 1;
  attributes.is_dir = S_ISDIR(status.st_mode);
  attributes.is_symlink = S_ISLNK(status.st_mode);
  attributes.set_mode(status.st_mode & 07777);
  return attributes;
}

// ---- Branch bookkeeping -----------------------------------------------------------

namespace {

void erase_under(std::set<std::string>& keys, const std::string& base, bool including_base) {
  std::erase_if(keys, [&](const std::string& key) {
    return (including_base || key != base) && path_starts_with(key, base);
  });
}

}  // namespace

void FsCore::branch_made_object_at(BranchId branch, std::string_view path) {
  const std::string key = whiteout_key(path);
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  if (found == branches->end() || !found->second.whiteouts.contains(key))
    return;
  // The new directory hides whatever the lower layer has below it.
  erase_under(found->second.whiteouts, key, true);
  found->second.opaque_dirs.insert(key);
}

void FsCore::branch_moved_object_to(BranchId branch, std::string_view path, bool is_dir) {
  const std::string key = whiteout_key(path);
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  if (found == branches->end())
    return;
  found->second.whiteouts.erase(key);
  if (is_dir) {
    erase_under(found->second.whiteouts, key, true);
    found->second.opaque_dirs.insert(key);
  }
}

void FsCore::branch_object_left(BranchId branch, std::string_view path,
                                std::optional<std::string_view> destination) {
  const bool fallback = should_fallback_to_lower_for_branch(branch);
  const bool lower_has_it =
      lower_ && lower_visible_in_branch(branch, path) && lower_->stat(path).has_value();
  const std::string key = whiteout_key(path);
  const std::optional<std::string> destination_key =
      destination ? std::optional<std::string>(whiteout_key(*destination)) : std::nullopt;
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  if (found == branches->end())
    return;
  Branch& record = found->second;
  const bool was_opaque = record.opaque_dirs.contains(key);
  std::vector<std::string> moved;
  std::erase_if(record.opaque_dirs, [&](const std::string& entry) {
    if (!path_starts_with(entry, key))
      return false;
    moved.push_back(entry);
    return true;
  });
  if (destination_key) {
    for (const std::string& entry : moved) {
      const std::string below = path_below(entry, key);
      record.opaque_dirs.insert(below.empty() ? *destination_key
                                              : join_path(*destination_key, below));
    }
  }
  if (fallback && (lower_has_it || was_opaque))
    record.whiteouts.insert(key);
}

}  // namespace quorvelfs_core::vfs
