/*
 * Keeps the records of branches and snapshots in two maps, each behind its own lock. Lookups hand
 * out copies, so a caller can go on using a record after it has been replaced or removed. A method
 * that holds both locks takes the snapshots first and then the branches; new code must keep that
 * order or two threads could block each other.
 */
#include "quorvelfs_core/vfs/branch_store.hpp"

#include <set>

namespace quorvelfs_core::vfs {

std::optional<Branch> BranchStore::branch(BranchId id) const {
  return read(
      id, [](const Branch& found) { return std::optional<Branch>(found); },
      std::optional<Branch>());
}

std::optional<NodeId> BranchStore::root(BranchId id) const {
  return read(
      id, [](const Branch& found) { return std::optional<NodeId>(found.root); },
      std::optional<NodeId>());
}

bool BranchStore::exists(BranchId id) const {
  return branches_->lock()->contains(id);
}

// The reference points into the given branch or the configuration, so it must not outlive the
// branch object passed in.
const PathPolicyConfig& BranchStore::path_policy(const Branch& branch) const {
  return branch.path_policy ? *branch.path_policy : config_.path_policy;
}

// Empty both for an unknown branch and for one that follows the configured policy.
std::optional<PathPolicyConfig> BranchStore::own_path_policy(BranchId id) const {
  return read(
      id, [](const Branch& found) { return found.path_policy; }, std::optional<PathPolicyConfig>());
}

// An unknown branch counts as not sealed and so falls back, provided the overlay is enabled.
bool BranchStore::falls_back_to_lower(BranchId id) const {
  if (!config_.overlay.enabled)
    return false;
  return read(
      id, [](const Branch& found) { return !found.sealed_from_lower; }, true);
}

void BranchStore::add(Branch branch) {
  const BranchId id = branch.id;
  branches_->lock()->insert_or_assign(id, std::move(branch));
}

std::optional<SnapshotId> BranchStore::remove(BranchId id) {
  auto branches = branches_->lock();
  const auto found = branches->find(id);
  if (found == branches->end())
    return std::nullopt;
  std::optional<SnapshotId> parent = found->second.parent_snapshot;
  branches->erase(found);
  return parent;
}

std::vector<BranchStore::Listing> BranchStore::list() const {
  // Implicit snapshots are hidden from users, so a branch made from one is listed without a
  // parent.
  std::set<SnapshotId> implicit;
  {
    auto snapshots = snapshots_->lock();
    for (const auto& [id, snapshot] : *snapshots) {
      if (snapshot.implicit)
        implicit.insert(id);
    }
  }
  std::vector<Listing> listed;
  auto branches = branches_->lock();
  for (const auto& [id, branch] : *branches) {
    std::optional<SnapshotId> parent = branch.parent_snapshot;
    if (parent && implicit.contains(*parent))
      parent.reset();
    listed.push_back(
        Listing{id, branch.name, parent, branch.materialization_mode, branch.sealed_from_lower});
  }
  return listed;
}

std::optional<Snapshot> BranchStore::snapshot(const SnapshotId& id) const {
  auto snapshots = snapshots_->lock();
  const auto found = snapshots->find(id);
  return found == snapshots->end() ? std::nullopt : std::optional<Snapshot>(found->second);
}

void BranchStore::add_snapshot(const SnapshotId& id, Snapshot snapshot) {
  snapshots_->lock()->insert_or_assign(id, std::move(snapshot));
}

std::vector<std::pair<SnapshotId, std::optional<std::string>>> BranchStore::list_snapshots() const {
  std::vector<std::pair<SnapshotId, std::optional<std::string>>> listed;
  auto snapshots = snapshots_->lock();
  for (const auto& [id, snapshot] : *snapshots) {
    if (!snapshot.implicit)
      listed.emplace_back(id, snapshot.name);
  }
  return listed;
}

// Both locks are held through before_removal, so no branch can be added with this parent between
// the check and the erase. The callback must therefore not call methods that take these locks. If
// it fails, the record stays.
FsResult<bool> BranchStore::remove_unused_implicit_snapshot(
    const SnapshotId& id, const std::function<FsResult<void>()>& before_removal) {
  auto snapshots = snapshots_->lock();
  const auto found = snapshots->find(id);
  if (found == snapshots->end() || !found->second.implicit)
    return false;
  auto branches = branches_->lock();
  for (const auto& [branch_id, branch] : *branches) {
    if (branch.parent_snapshot == id)
      return false;  // still in use
  }
  if (before_removal) {
    if (auto done = before_removal(); !done)
      return std::unexpected(done.error());
  }
  snapshots->erase(found);
  return true;
}

// Implicit snapshots are counted here, though list_snapshots leaves them out.
BranchStore::Counts BranchStore::counts() const {
  auto snapshots = snapshots_->lock();
  auto branches = branches_->lock();
  return Counts{static_cast<std::uint32_t>(branches->size()),
                static_cast<std::uint32_t>(snapshots->size())};
}

}  // namespace quorvelfs_core::vfs
