// Directory listings: one-shot listings with attributes and handle-based
// listings computed once per handle.

#include <fcntl.h>

#include <algorithm>

#include "host_errors.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr const char* kRawNameAttribute = "user.quorvelfs.rawname";

FsCore::ListingEntry entry_of(const std::string& name, const Node& node) {
  Attributes attributes = FsCore::attributes_of(node);
  DirEntry entry{name, attributes.size, node.is_dir(), node.is_link(), std::nullopt};
  if (const Node::Link* link = node.link())
    entry.link_kind = link->kind;
  return {std::move(entry), std::move(attributes)};
}

void sort_by_name(std::vector<FsCore::ListingEntry>& entries) {
  std::ranges::stable_sort(entries, {}, [](const auto& entry) { return entry.first.name; });
}

std::vector<DirEntry> without_attributes(std::vector<FsCore::ListingEntry> entries) {
  std::vector<DirEntry> plain;
  plain.reserve(entries.size());
  for (auto& [entry, attributes] : entries)
    plain.push_back(std::move(entry));
  return plain;
}

}  // namespace

FsResult<std::vector<FsCore::ListingEntry>> FsCore::readdir_plus_upper_only(
    const std::map<std::string, NodeId>& children, const NodeTable& table) {
  std::vector<ListingEntry> entries;
  entries.reserve(children.size());
  for (const auto& [name, id] : children) {  // the map is already in byte order
    const auto* node = table.find(id);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    entries.push_back(entry_of(name, **node));
  }
  return entries;
}

FsResult<std::vector<FsCore::ListingEntry>> FsCore::merged_listing(
    BranchId branch, Pid pid, std::string_view path,
    const std::optional<std::map<std::string, NodeId>>& children, bool with_backstore,
    bool lower_errors_fail) {
  std::map<std::string, ListingEntry> merged;
  const auto lower = lower_entries_in_branch(branch, path);
  if (!lower && lower_errors_fail)
    return std::unexpected(lower.error());
  if (lower && lower_) {
    for (const DirEntry& entry : *lower) {
      // An entry whose status cannot be read is left out.
      if (auto status = lower_->stat(join_path(path, entry.name))) {
        merged.insert_or_assign(casefold::fold_key(entry.name, ignore_case()),
                                ListingEntry{entry, *status});
      }
    }
  }
  if (with_backstore)
    merge_backstore_dir_entries(pid, path, merged);
  if (children) {
    auto tables = node_tables_->lock();
    const NodeTable* table = tables->branch_table(branch);
    for (const auto& [name, id] : *children) {
      const auto* node = table ? table->find(id) : nullptr;
      if (node == nullptr)
        continue;
      merged.insert_or_assign(casefold::fold_key(name, ignore_case()), entry_of(name, **node));
    }
  }
  std::vector<ListingEntry> entries;
  entries.reserve(merged.size());
  for (auto& [key, entry] : merged)
    entries.push_back(std::move(entry));
  sort_by_name(entries);
  return entries;
}

void FsCore::merge_backstore_dir_entries(Pid pid, std::string_view directory,
                                         std::map<std::string, ListingEntry>& listing) {
  if (!host_mirroring() || !backstore_)
    return;
  const auto host = backstore_path_for_workspace_path(directory);
  if (!host)
    return;
  auto opened = host_->open(*host, O_RDONLY | O_DIRECTORY);
  auto listed = opened ? host_->getdents(opened->get())
                       : qv_platform::HostResult<std::vector<qv_platform::HostDirEntry>>(
                             std::unexpected(opened.error()));
  if (!listed) {
    if (!missing(listed.error())) {
      QV_DEBUG("quorvelfs::copy_up",
               "failed to read backstore directory while merging overlay "
               "entries",
               {"path", qv_base::utf8_lossy(directory)}, {"host_path", host->string()},
               {"error", listed.error().text()});
    }
    return;
  }
  const BranchId branch = branch_for_process(pid);
  for (const qv_platform::HostDirEntry& raw : *listed) {
    const std::string name = qv_base::utf8_lossy(raw.name);
    if (is_whiteout_in_branch(branch, join_path(directory, name)))
      continue;
    const auto status = host_->fstatat(opened->get(), raw.name, AT_SYMLINK_NOFOLLOW);
    if (!status)
      continue;
    Attributes attributes = attributes_from_host_metadata(*status);
    DirEntry entry{name, attributes.size, attributes.is_dir, attributes.is_symlink,
                   attributes.is_symlink ? std::optional<LinkKind>(0) : std::nullopt};
    listing.insert_or_assign(casefold::fold_key(name, ignore_case()),
                             ListingEntry{std::move(entry), std::move(attributes)});
  }
}

FsResult<std::vector<FsCore::ListingEntry>> FsCore::readdir_plus(Pid pid, std::string_view path) {
  const BranchId branch = branch_for_process(pid);
  const std::optional<User> user = user_for_process(pid);
  const auto resolved = resolve_path_impl(branch, path, user);
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound || !lower_ ||
        !lower_visible_in_branch(branch, path)) {
      return std::unexpected(resolved.error());
    }
    return merged_listing(branch, pid, path, std::nullopt, true, true);
  }
  std::map<std::string, NodeId> children;
  {
    auto tables = node_tables_->lock();
    const Node* node = tables->get(branch, resolved->node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (node->dir() == nullptr)
      return std::unexpected(FsErrorKind::NotADirectory);
    if (enforcing() && user && !bypasses(*user)) {
      const auto [read, write, exec] = class_grants(*node, *user);
      log_permission_event("allowed_for_user", path, *node, *user, true, false, true, read, true,
                           exec, read && exec);
      if (!read || !exec)
        return std::unexpected(FsErrorKind::AccessDenied);
    }
    children = node->dir()->children;
    if (!should_fallback_to_lower_for_branch(branch)) {
      return readdir_plus_upper_only(children, *tables->branch_table(branch));
    }
  }
  return merged_listing(branch, pid, path, children, true, false);
}

FsResult<std::vector<FsCore::ListingEntry>> FsCore::readdir_plus_raw(Pid pid,
                                                                     std::string_view path) {
  std::vector<ListingEntry> entries = QV_TRY(readdir_plus(pid, path));
  const BranchId branch = branch_for_process(pid);
  const auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (!resolved)
    return entries;
  std::map<std::string, std::string> raw_names;
  {
    auto tables = node_tables_->lock();
    const Node* directory = tables->get(branch, resolved->node);
    if (directory == nullptr || directory->dir() == nullptr)
      return entries;
    for (const auto& [name, id] : directory->dir()->children) {
      const Node* child = tables->get(branch, id);
      if (child == nullptr)
        continue;
      if (const auto raw = child->xattrs.find(kRawNameAttribute); raw != child->xattrs.end()) {
        raw_names.emplace(name, raw->second);
      }
    }
  }
  for (auto& [entry, attributes] : entries) {
    if (const auto raw = raw_names.find(entry.name); raw != raw_names.end()) {
      entry.name = raw->second;
    }
  }
  return entries;
}

FsResult<HandleId> FsCore::opendir_in_branch(BranchId branch, Pid pid, std::string_view path) {
  const std::optional<User> user = user_for_process(pid);
  const auto resolved = resolve_path_impl(branch, path, user);
  NodeId node = 0;
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound)
      return std::unexpected(resolved.error());
    const auto lower = lower_stat_in_branch(branch, path);
    if (!lower) {
      const OsError* os = lower.error().os_error();
      if (os && os->code == ENOTDIR)
        return std::unexpected(FsErrorKind::NotADirectory);
      return std::unexpected(lower.error());
    }
    if (!lower->is_dir && !lower->is_symlink)
      return std::unexpected(FsErrorKind::NotADirectory);
  } else {
    node = resolved->node;
    auto tables = node_tables_->lock();
    const Node* found = tables->get(branch, node);
    if (found == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (found->dir() == nullptr)
      return std::unexpected(FsErrorKind::NotADirectory);
    if (enforcing() && user && !bypasses(*user)) {
      const bool read = class_grants(*found, *user)[0];
      log_permission_event("allowed_for_user", path, *found, *user, true, false, false, read, true,
                           true, read);
      if (!read)
        return std::unexpected(FsErrorKind::AccessDenied);
    }
  }
  Handle handle;
  handle.id = next_handle_id();
  handle.pid = pid;
  handle.branch = branch;
  handle.node = node;
  if (config_.track_events)
    handle.path = std::string(path);
  handle.kind = Handle::Directory{DirListing{std::string(path), branch, pid, std::nullopt, 0}};
  const HandleId id = handle.id;
  QV_TRY(insert_handle(std::move(handle)));
  return id;
}

FsResult<std::vector<DirEntry>> FsCore::list_branch_dir(BranchId branch, Pid pid,
                                                        std::string_view path) {
  const auto resolved = resolve_path_impl(branch, path, user_for_process(pid));
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound)
      return std::unexpected(resolved.error());
    return lower_entries_in_branch(branch, path);
  }
  std::map<std::string, NodeId> children;
  {
    auto tables = node_tables_->lock();
    const Node* node = tables->get(branch, resolved->node);
    if (node == nullptr)
      return std::unexpected(FsErrorKind::NotFound);
    if (node->dir() == nullptr)
      return std::unexpected(FsErrorKind::NotADirectory);
    children = node->dir()->children;
    if (!should_fallback_to_lower_for_branch(branch)) {
      return without_attributes(
          QV_TRY(readdir_plus_upper_only(children, *tables->branch_table(branch))));
    }
  }
  return without_attributes(QV_TRY(merged_listing(branch, pid, path, children, false, false)));
}

FsResult<std::optional<DirEntry>> FsCore::readdir(Pid, HandleId handle) {
  DirListing pending;
  NodeId node = 0;
  {
    auto handles = handles_.lock();
    const auto found = handles->find(handle);
    if (found == handles->end())
      return std::unexpected(FsErrorKind::InvalidArgument);
    const auto* directory = std::get_if<Handle::Directory>(&found->second.kind);
    if (directory == nullptr)
      return std::unexpected(FsErrorKind::InvalidArgument);
    if (!directory->listing.entries) {
      pending = directory->listing;
      node = found->second.node;
    }
  }
  if (!pending.entries) {
    std::vector<DirEntry> entries;
    if (node == 0) {
      entries = QV_TRY(list_branch_dir(pending.branch, pending.pid, pending.path));
    } else {
      const auto resolved =
          resolve_path_impl(pending.branch, pending.path, user_for_process(pending.pid));
      std::optional<std::string> path;
      if (resolved && resolved->node == node) {
        path = pending.path;
      } else if (const std::optional<NodeId> root = branch_root(pending.branch)) {
        // The directory moved since it was opened: find it by node.
        std::vector<std::string> names;
        auto tables = node_tables_->lock();
        const NodeTable* table = tables->branch_table(pending.branch);
        if (table != nullptr && find_path_components(*table, *root, node, names)) {
          std::string found_path;
          for (const std::string& name : names)
            found_path += "/" + name;
          path = found_path.empty() ? std::string("/") : std::move(found_path);
        }
      }
      if (path)
        entries = QV_TRY(list_branch_dir(pending.branch, pending.pid, *path));
    }
    auto handles = handles_.lock();
    if (const auto found = handles->find(handle); found != handles->end()) {
      auto& listing = std::get<Handle::Directory>(found->second.kind).listing;
      if (!listing.entries)
        listing.entries = std::move(entries);
    }
  }
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  DirListing& listing = std::get<Handle::Directory>(found->second.kind).listing;
  if (listing.position >= listing.entries->size())
    return std::nullopt;
  return (*listing.entries)[listing.position++];
}

}  // namespace quorvelfs_core::vfs
