// Snapshots and branches: constant-time snapshots of a branch's table,
// branches made from snapshots (lazy or eagerly materialised), listings,
// subtree materialisation for rename, and deletion.

#include <chrono>

#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/random.hpp"
#include "quorvelfs_core/storage/backstore.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "vfs/read_lower_file.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr const char* kTarget = "quorvelfs::branches";

std::uint64_t now_unix_ms() {
  const Timespec now = FsCore::current_time_components();
  return now.seconds * 1000 + now.nanoseconds / 1000000;
}

void copy_times(Node& node, const Attributes& attributes) {
  for (std::size_t i = 0; i < node.times.size(); ++i) {
    node.times[i] = static_cast<std::int64_t>(attributes.times[i].seconds);
    node.nsecs[i] = attributes.times[i].nanoseconds;
  }
}

}  // namespace

// ---- Snapshots ---------------------------------------------------------------------

FsResult<SnapshotId> FsCore::snapshot_create(std::optional<std::string> name) {
  const Pid own = static_cast<Pid>(host_->getpid().value_or(0));
  return snapshot_create_inner(branch_for_process(own), std::move(name), false);
}

FsResult<SnapshotId> FsCore::snapshot_create_inner(BranchId branch, std::optional<std::string> name,
                                                   bool implicit) {
  const SnapshotId id = SnapshotId::from_parts(now_unix_ms(), unique_random_u64());
  const std::string backstore_name = name.value_or("snapshot_" + id.to_string());
  const std::optional<Branch> source = branch_clone(branch);
  if (!source) {
    QV_WARN(kTarget, "snapshot_create_for_branch: branch not found");
    return std::unexpected(FsErrorKind::NotFound);
  }
  if (!implicit && backstore_) {
    if (backstore_->supports_native_snapshots()) {
      QV_TRY(backstore_->snapshot_native(backstore_name));
    } else if (backstore_->supports_native_reflink()) {
      QV_TRY(backstore_->snapshot_clonefile_materialize(id, collect_upper_layer_files(branch)));
    }
  }
  QV_TRY(node_tables_->lock()->copy_branch_to_snapshot(
      branch, id, [&](ContentId blob) { return storage_->clone_cow(blob); }));
  Snapshot snapshot;
  snapshot.name = name;
  snapshot.root = source->root;
  snapshot.implicit = implicit;
  snapshot.sealed_from_lower = source->sealed_from_lower;
  snapshot.whiteouts = source->whiteouts;
  snapshot.opaque_dirs = source->opaque_dirs;
  snapshot.created_at_unix_ms = now_unix_ms();
  snapshots_->lock()->insert_or_assign(id, std::move(snapshot));
  emit_event(events::SnapshotCreated{id, std::move(name)});
  return id;
}

std::vector<std::pair<SnapshotId, std::optional<std::string>>> FsCore::snapshot_list() {
  std::vector<std::pair<SnapshotId, std::optional<std::string>>> listed;
  auto snapshots = snapshots_->lock();
  for (const auto& [id, snapshot] : *snapshots) {
    if (!snapshot.implicit)
      listed.emplace_back(id, snapshot.name);
  }
  return listed;
}

std::vector<std::pair<std::filesystem::path, std::string>> FsCore::collect_upper_layer_files(
    BranchId branch) {
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  const std::optional<NodeId> root = branch_root(branch);
  if (!root)
    return files;
  auto tables = node_tables_->lock();
  std::vector<std::pair<NodeId, std::string>> stack{{*root, ""}};
  while (!stack.empty()) {
    auto [id, relative] = std::move(stack.back());
    stack.pop_back();
    const Node* node = tables->get(branch, id);
    if (node == nullptr)
      continue;
    if (node->is_regular_file()) {
      for (const auto& [stream, record] : node->file()->streams) {
        const auto host = storage_->get_content_path(record.blob);
        if (host && host_->stat(*host))
          files.emplace_back(*host, relative);
      }
    } else if (const Node::Dir* dir = node->dir()) {
      for (const auto& [name, child] : dir->children) {
        stack.emplace_back(child, relative.empty() ? name : relative + "/" + name);
      }
    }
  }
  return files;
}

// ---- Branches ----------------------------------------------------------------------

FsResult<BranchId> FsCore::branch_create_from_snapshot_with_policy(
    const SnapshotId& snapshot_id, std::optional<std::string> name,
    std::optional<std::string> workspace_prefix, std::optional<PathPolicyConfig> path_policy) {
  std::optional<Snapshot> snapshot;
  {
    auto snapshots = snapshots_->lock();
    if (const auto found = snapshots->find(snapshot_id); found != snapshots->end()) {
      snapshot = found->second;
    }
  }
  if (!snapshot) {
    QV_WARN(kTarget, "branch_create_from_snapshot: snapshot NOT FOUND");
    return std::unexpected(FsErrorKind::NotFound);
  }
  BranchId id{unique_random_u64()};
  while (id.value == 0)
    id.value = unique_random_u64();
  {
    auto tables = node_tables_->lock();
    const auto table = tables->tables.find(Scope::snapshot(snapshot_id));
    if (table == tables->tables.end())
      return std::unexpected(FsErrorKind::NotFound);
    tables->tables.insert_or_assign(Scope::branch(id), table->second);
  }
  // Any failure from here on leaves no trace of the branch.
  struct DiscardTable {
    FsCore& core;
    BranchId id;
    bool keep = false;
    ~DiscardTable() {
      if (!keep)
        core.node_tables_->lock()->forget_branch(id);
    }
  } discard{*this, id};

  const MaterializationMode configured = config_.overlay.materialization;
  const bool backstore_inside_lower =
      config_.overlay.lower_root && backstore_ &&
      path_starts_with(lexically_normalize_path(backstore_->root_path().string()),
                       lexically_normalize_path(config_.overlay.lower_root->string()));
  MaterializationMode effective = configured;
  if (backstore_inside_lower && configured == MaterializationMode::Eager) {
    effective = MaterializationMode::Lazy;
    QV_DEBUG(kTarget,
             "branch_create_from_snapshot: backstore inside lower_root, degrading Eager → Lazy "
             "effective mode for sealing decision");
  }
  const auto started = std::chrono::steady_clock::now();
  if (!snapshot->sealed_from_lower && configured == MaterializationMode::Eager) {
    if (backstore_inside_lower) {
      QV_WARN(kTarget,
              "Eager materialization skipped: backstore is inside lower_root (would infinitely "
              "nest the backstore into itself). Falling back to lazy semantics for this branch.");
    } else if (lower_) {
      const EagerResult result = QV_TRY(materialize_eagerly(id, snapshot->root, *snapshot));
      if (result.files > 0) {
        const auto elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        QV_DEBUG(kTarget,
                 "Branch materialization complete: mode=" + std::string(to_string(configured)) +
                     ", files=" + std::to_string(result.files) +
                     ", reflink=" + (result.reflink ? "true" : "false") +
                     ", elapsed=" + std::to_string(elapsed.count()) + "s");
      }
    }
  }

  Branch branch;
  branch.id = id;
  branch.name = name;
  branch.workspace_prefix = std::move(workspace_prefix);
  branch.path_policy = std::move(path_policy);
  branch.whiteouts = snapshot->whiteouts;
  branch.opaque_dirs = snapshot->opaque_dirs;
  branch.root = snapshot->root;
  branch.parent_snapshot = snapshot_id;
  branch.materialization_mode = effective;
  branch.sealed_from_lower = snapshot->sealed_from_lower || effective == MaterializationMode::Eager;
  branches_->lock()->insert_or_assign(id, std::move(branch));
  discard.keep = true;
  emit_event(events::BranchCreated{id, std::move(name)});
  return id;
}

FsResult<FsCore::EagerResult> FsCore::materialize_eagerly(BranchId branch, NodeId root,
                                                          const Snapshot& source) {
  EagerResult result;
  if (backstore_) {
    result.reflink = backstore_->supports_native_reflink();
    if (!result.reflink && config_.overlay.reflink_required) {
      return std::unexpected(FsErrorKind::Unsupported);
    }
  }
  // Names the snapshot removed or hid must not come back from the lower layer.
  const auto hidden = [&](std::string_view path) {
    for (std::optional<std::string> at = whiteout_key(path); at; at = parent_path(*at)) {
      if (source.whiteouts.contains(*at) || source.opaque_dirs.contains(*at))
        return true;
    }
    return false;
  };
  // The lower entries of a directory that the snapshot still shows; none
  // once the directory has gone from the lower layer.
  const auto shown_entries = [&](const std::string& directory) -> FsResult<std::vector<DirEntry>> {
    auto entries = lower_->readdir(directory);
    if (!entries) {
      if (entries.error() == FsErrorKind::NotFound)
        return std::vector<DirEntry>{};
      return std::unexpected(entries.error());
    }
    std::erase_if(*entries,
                  [&](const DirEntry& entry) { return hidden(join_path(directory, entry.name)); });
    return entries;
  };

  std::vector<std::pair<NodeId, std::string>> stack{{root, "/"}};
  while (!stack.empty()) {
    auto [directory, lower_path] = std::move(stack.back());
    stack.pop_back();
    const std::vector<DirEntry> entries = QV_TRY(shown_entries(lower_path));
    for (const DirEntry& entry : entries) {
      const std::string child_path = join_path(lower_path, entry.name);
      // A name the snapshot already has in its upper tree stays the upper
      // one; an upper directory still receives the lower entries below it.
      std::optional<NodeId> existing;
      bool existing_is_dir = false;
      {
        auto tables = node_tables_->lock();
        const Node* parent = tables->get(branch, directory);
        if (parent != nullptr && parent->dir() != nullptr) {
          if (const std::string* key =
                  casefold::find_key(parent->dir()->children, entry.name, ignore_case())) {
            existing = parent->dir()->children.at(*key);
            const Node* node = tables->get(branch, *existing);
            existing_is_dir = node != nullptr && node->is_dir();
          }
        }
      }
      if (existing) {
        if (existing_is_dir && entry.is_dir && !entry.is_symlink) {
          stack.emplace_back(*existing, child_path);
        }
        continue;
      }
      const auto status = lower_->stat(child_path);
      NodeId made = 0;
      if (entry.is_dir && !entry.is_symlink) {
        made = create_directory_node(branch);
        if (status) {
          auto tables = node_tables_->lock();
          Node* node = tables->get_mut(branch, made);
          node->mode = status->mode;
          node->uid = status->uid;
          node->gid = status->gid;
          copy_times(*node, *status);
        }
        QV_TRY(link_child_into_parent(branch, directory, entry.name, made));
        stack.emplace_back(made, child_path);
        continue;
      }
      if (entry.is_symlink) {
        const auto target = lower_->readlink(child_path);
        if (!target)
          continue;
        made =
            create_symlink_node(branch, qv_base::utf8_lossy(*target), lower_link_kind(child_path));
        if (status) {
          auto tables = node_tables_->lock();
          Node* node = tables->get_mut(branch, made);
          node->uid = status->uid;
          node->gid = status->gid;
          copy_times(*node, *status);
        }
      } else {
        const std::string bytes = QV_TRY(read_lower_file(*host_, *lower_, child_path));
        const ContentId content = QV_TRY(storage_->allocate(bytes));
        Node node;
        node.id = allocate_node_id();
        Node::File file;
        file.streams.emplace("", Node::Stream{content, bytes.size(), true});
        node.kind = std::move(file);
        node.nlink = 1;
        if (status) {
          node.mode = status->mode;
          node.uid = status->uid;
          node.gid = status->gid;
          copy_times(node, *status);
        } else {
          const Timespec now = current_time_components();
          node.mode = 0644;
          node.uid = config_.security.default_uid;
          node.gid = config_.security.default_gid;
          node.times.fill(static_cast<std::int64_t>(now.seconds));
          node.nsecs.fill(now.nanoseconds);
        }
        made = node.id;
        node_tables_->lock()->insert(branch, made, std::move(node));
      }
      QV_TRY(link_child_into_parent(branch, directory, entry.name, made));
      ++result.files;
    }
  }

  // The in-memory backstore holds nothing and refuses every change: there is
  // no host tree to mirror into.
  if (!backstore_ || backstore_->root_path().empty())
    return result;
  std::vector<std::pair<std::string, std::string>> mirror{{"/", ""}};
  while (!mirror.empty()) {
    auto [lower_path, relative] = std::move(mirror.back());
    mirror.pop_back();
    const std::vector<DirEntry> entries = QV_TRY(shown_entries(lower_path));
    for (const DirEntry& entry : entries) {
      const std::string lower_child = join_path(lower_path, entry.name);
      const std::string relative_child =
          relative.empty() ? entry.name : relative + "/" + entry.name;
      const std::filesystem::path destination = backstore_->root_path() / relative_child;
      if (entry.is_dir && !entry.is_symlink) {
        QV_TRY(backstore_->create_dir(relative_child));
        mirror.emplace_back(lower_child, relative_child);
        continue;
      }
      // Whatever the backstore already mirrors is the branch's own version.
      if (host_->lstat(destination))
        continue;
      if (entry.is_symlink) {
        const auto target = lower_->readlink(lower_child);
        if (!target)
          continue;
        QV_TRY(backstore_->create_symlink(relative_child, *target));
        continue;
      }
      if (result.reflink) {
        if (!config_.overlay.lower_root)
          return std::unexpected(FsErrorKind::InvalidArgument);
        const auto source_file = *config_.overlay.lower_root / lower_child.substr(1);
        if (try_reflink(*host_, source_file, destination))
          continue;
        QV_DEBUG(kTarget, "Reflink failed for \"" + source_file.string() + "\" -> \"" +
                              destination.string() + "\", falling back to copy");
      }
      const std::string bytes = QV_TRY(read_lower_file(*host_, *lower_, lower_child));
      QV_TRY(backstore_->write_file(relative_child, bytes));
      if (const auto status = lower_->stat(lower_child)) {
        QV_TRY(backstore_->set_mode(relative_child, status->mode));
      }
    }
  }
  return result;
}

std::vector<FsCore::BranchListing> FsCore::branch_list() {
  std::set<SnapshotId> implicit;
  {
    auto snapshots = snapshots_->lock();
    for (const auto& [id, snapshot] : *snapshots) {
      if (snapshot.implicit)
        implicit.insert(id);
    }
  }
  std::vector<BranchListing> listed;
  auto branches = branches_->lock();
  for (const auto& [id, branch] : *branches) {
    std::optional<SnapshotId> parent = branch.parent_snapshot;
    if (parent && implicit.contains(*parent))
      parent.reset();
    listed.push_back(BranchListing{id, branch.name, parent, branch.materialization_mode,
                                   branch.sealed_from_lower});
  }
  return listed;
}

std::optional<PathPolicyConfig> FsCore::branch_path_policy(BranchId branch) {
  auto branches = branches_->lock();
  const auto found = branches->find(branch);
  if (found == branches->end())
    return std::nullopt;
  return found->second.path_policy;
}

FsResult<void> FsCore::materialize_lower_tree(BranchId branch, Pid pid,
                                              std::string_view directory) {
  const std::optional<User> user = user_for_process(pid);
  std::vector<std::string> work{std::string(directory)};
  std::vector<std::string> finished;
  while (!work.empty()) {
    const std::string path = std::move(work.back());
    work.pop_back();
    auto entries = lower_entries_in_branch(branch, path);
    if (!entries) {
      const OsError* os = entries.error().os_error();
      if (entries.error() != FsErrorKind::NotFound && !(os && os->code == ENOTDIR)) {
        return std::unexpected(entries.error());
      }
      entries = std::vector<DirEntry>{};
    }
    for (const DirEntry& entry : *entries) {
      const std::string child = join_path(path, entry.name);
      const auto resolved = resolve_path_impl(branch, child, user);
      if (resolved) {
        if (const auto node = get_node_clone(branch, resolved->node); node && node->is_dir()) {
          work.push_back(child);
        }
      } else if (resolved.error() == FsErrorKind::NotFound) {
        QV_TRY(copy_up_for_move(branch, pid, child));
        if (entry.is_dir && !entry.is_symlink)
          work.push_back(child);
      } else {
        return std::unexpected(resolved.error());
      }
    }
    finished.push_back(whiteout_key(path));
  }
  auto branches = branches_->lock();
  if (const auto found = branches->find(branch); found != branches->end()) {
    found->second.opaque_dirs.insert(finished.begin(), finished.end());
  }
  return {};
}

// ---- Deletion ------------------------------------------------------------------------

FsResult<std::uint64_t> FsCore::branch_delete(BranchId branch, bool force) {
  if (branch == BranchId::default_branch()) {
    // Every process without a binding works in the default branch.
    return std::unexpected(FsErrorKind::OperationNotPermitted);
  }
  if (!branch_exists(branch))
    return std::unexpected(FsErrorKind::NotFound);
  std::vector<Pid> bound;
  {
    auto bindings = bindings_.lock();
    for (const auto& [pid, bound_branch] : *bindings) {
      if (bound_branch == branch)
        bound.push_back(pid);
    }
  }
  if (!bound.empty()) {
    if (!force) {
      QV_WARN(kTarget, "Cannot delete branch " + branch.debug() + ": " +
                           std::to_string(bound.size()) + " processes still bound");
      return std::unexpected(FsErrorKind::Busy);
    }
    {
      auto bindings = bindings_.lock();
      for (Pid pid : bound)
        bindings->erase(pid);
    }
    QV_DEBUG(kTarget, "Force-unbound " + std::to_string(bound.size()) + " processes from branch " +
                          branch.debug());
  }
  const RemovedBranch removed = QV_TRY(remove_branch_and_table(branch));
  const std::uint64_t reclaimed = release_implicit_snapshot(removed.parent);
  QV_DEBUG(kTarget, "Deleted branch " + branch.debug() + ", reclaimed " +
                        std::to_string(reclaimed) + " bytes");
  return reclaimed;
}

FsResult<FsCore::RemovedBranch> FsCore::remove_branch_and_table(BranchId branch) {
  RemovedBranch removed;
  {
    auto branches = branches_->lock();
    if (const auto found = branches->find(branch); found != branches->end()) {
      removed.parent = found->second.parent_snapshot;
      branches->erase(found);
    }
  }
  node_tables_->lock()->forget_branch(branch);
  return removed;
}

std::uint64_t FsCore::release_implicit_snapshot(std::optional<SnapshotId> parent) {
  if (!parent)
    return 0;
  {
    auto snapshots = snapshots_->lock();
    const auto found = snapshots->find(*parent);
    if (found == snapshots->end() || !found->second.implicit)
      return 0;
  }
  {
    auto snapshots = snapshots_->lock();
    auto branches = branches_->lock();
    for (const auto& [id, branch] : *branches) {
      if (branch.parent_snapshot == parent)
        return 0;  // still in use
    }
    if (snapshots->erase(*parent) == 0)
      return 0;
  }
  node_tables_->lock()->tables.erase(Scope::snapshot(*parent));
  return 0;  // an in-memory engine frees contents with the engine
}

}  // namespace quorvelfs_core::vfs
