#pragma once
// The records of an engine's branches and snapshots. Their node tables live
// in the node tables under the scope of each id; this store keeps what else
// a branch or snapshot is: name, root, whiteouts, opaque directories, path
// policy, parent snapshot and materialisation.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"

namespace quorvelfs_core::vfs {

class BranchStore {
 public:
  using SnapshotMap = std::map<SnapshotId, Snapshot>;
  using BranchMap = std::map<BranchId, Branch>;

  // One branch as listed: an implicit parent snapshot is not shown.
  struct Listing {
    BranchId id;
    std::optional<std::string> name;
    std::optional<SnapshotId> parent;
    MaterializationMode materialization_mode = MaterializationMode::Lazy;
    bool sealed = false;
  };

  explicit BranchStore(const FsConfig& config) : config_(config) {}

  // The maps a commit layer holds beside the engine. Lock order where both
  // are held: snapshots, then branches.
  [[nodiscard]] const std::shared_ptr<Guarded<BranchMap>>& branch_map() const { return branches_; }
  [[nodiscard]] const std::shared_ptr<Guarded<SnapshotMap>>& snapshot_map() const {
    return snapshots_;
  }

  [[nodiscard]] std::optional<Branch> branch(BranchId id) const;
  [[nodiscard]] std::optional<NodeId> root(BranchId id) const;
  [[nodiscard]] bool exists(BranchId id) const;
  // The branch's own path policy, else the engine's.
  [[nodiscard]] const PathPolicyConfig& path_policy(const Branch& branch) const;
  [[nodiscard]] std::optional<PathPolicyConfig> own_path_policy(BranchId id) const;
  // Whether a branch shows its lower layer: the overlay is on and the
  // branch (when it exists) is not sealed from it.
  [[nodiscard]] bool falls_back_to_lower(BranchId id) const;

  // Runs `change` on the branch's record under the lock; false when the
  // branch is missing.
  template <class Change>
  bool change(BranchId id, Change&& change) {
    auto branches = branches_->lock();
    const auto found = branches->find(id);
    if (found == branches->end())
      return false;
    change(found->second);
    return true;
  }
  // Runs `read` on the branch's record under the lock, or answers `missing`.
  template <class Read, class Result>
  Result read(BranchId id, Read&& read, Result missing) const {
    auto branches = branches_->lock();
    const auto found = branches->find(id);
    return found == branches->end() ? missing : read(found->second);
  }

  void add(Branch branch);
  // Takes a branch out; its parent snapshot, if any.
  std::optional<SnapshotId> remove(BranchId id);
  [[nodiscard]] std::vector<Listing> list() const;

  [[nodiscard]] std::optional<Snapshot> snapshot(const SnapshotId& id) const;
  void add_snapshot(const SnapshotId& id, Snapshot snapshot);
  // The snapshots that are not implicit, with their names.
  [[nodiscard]] std::vector<std::pair<SnapshotId, std::optional<std::string>>> list_snapshots()
      const;
  // Takes out an implicit snapshot no branch is made from any more; false
  // when there is none such. `before_removal` runs first, with both maps
  // locked (snapshots, then branches); its failure keeps the snapshot.
  FsResult<bool> remove_unused_implicit_snapshot(
      const SnapshotId& id, const std::function<FsResult<void>()>& before_removal);

  struct Counts {
    std::uint32_t branches = 0;
    std::uint32_t snapshots = 0;
  };
  [[nodiscard]] Counts counts() const;

 private:
  const FsConfig& config_;
  std::shared_ptr<Guarded<SnapshotMap>> snapshots_ = std::make_shared<Guarded<SnapshotMap>>();
  std::shared_ptr<Guarded<BranchMap>> branches_ = std::make_shared<Guarded<BranchMap>>();
};

}  // namespace quorvelfs_core::vfs
