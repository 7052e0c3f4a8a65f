// Snapshots and branches: constant-time snapshots of a branch's table,
// branches made from snapshots (lazy or eagerly materialised), and deletion.

#include <algorithm>
#include <chrono>

#include "log_targets.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/random.hpp"
#include "quorvelfs_core/vfs/eager_materializer.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

// Whole milliseconds, with the rest cut off: 5 s and 250,999,999 ns give 5250.
std::uint64_t now_unix_ms() {
  const Timespec now = current_time_components();
  return static_cast<std::uint64_t>(now.seconds) * 1000 + now.nanoseconds / 1000000;
}

}  // namespace

// ---- Snapshots ---------------------------------------------------------------------

FsResult<SnapshotId> FsCore::snapshot_create(std::optional<std::string> name) {
  // The snapshot is taken of the branch the engine's own process works in. If the host gives no
  // pid, the branch of pid 0 is used.
  const Pid own = static_cast<Pid>(host_->getpid().value_or(0));
  return snapshot_create_inner(processes_.branch_of(own), std::move(name), false);
}

// Copies the branch's table, writes the store's rows when there is a store, and registers the
// record last, so nobody can find a snapshot that is half made. The name may be empty, and
// implicit ones stay out of the listing.
FsResult<SnapshotId> FsCore::snapshot_create_inner(BranchId branch, std::optional<std::string> name,
                                                   bool implicit) {
  // Held to the end: no commit may write the branch between the drain below
  // and the snapshot's own rows.
  std::optional<Persistence::StoreLock> held;
  if (persistence_)
    held.emplace(persistence_->lock_store());
  const SnapshotId id = SnapshotId::from_parts(now_unix_ms(), unique_random_u64());
  // The made-up name is for the backstore alone; the snapshot's own record keeps the name empty.
  const std::string backstore_name = name.value_or("snapshot_" + id.to_string());
  const std::optional<Branch> source = branches_.branch(branch);
  if (!source) {
    QV_WARN(log_targets::kBranches, "snapshot_create_for_branch: branch not found");
    return std::unexpected(FsErrorKind::NotFound);
  }
  // A persistent engine's store keeps the snapshot itself.
  if (!implicit && backstore_ && !persistence_) {
    // A native snapshot is preferred and cloning files one by one comes second. A backstore that
    // can do neither is left alone, and the snapshot rests on the table copy below.
    if (backstore_->supports_native_snapshots()) {
      QV_TRY(backstore_->snapshot_native(backstore_name));
    } else if (backstore_->supports_native_reflink()) {
      QV_TRY(backstore_->snapshot_clonefile_materialize(id, collect_upper_layer_files(branch)));
    }
  }
  std::vector<NodeTables::Change> pending;
  std::vector<NodeTables::PrivateCopy> private_copies;
  // Pending changes taken from the branch go back if the snapshot fails.
  auto mark_pending_again = [&] {
    auto tables = node_tables_->lock();
    for (const NodeTables::Change& change : pending)
      tables->mark(change.branch, change.id);
  };
  {
    auto tables = node_tables_->lock();
    // Draining and copying happen under one lock, so the drained changes are just those the copied
    // table already contains. A change made later is marked anew for the next commit.
    pending = tables->drain_changes(branch);
    auto copied = tables->copy_branch_to_snapshot(
        branch, id, [&](ContentId blob) { return storage_->clone_cow(blob); });
    if (!copied) {
      // The table lock is already held here, so the marks are put back directly;
      // mark_pending_again would try to take it a second time.
      for (const NodeTables::Change& change : pending)
        tables->mark(change.branch, change.id);
      return std::unexpected(copied.error());
    }
    private_copies = std::move(*copied);
  }
  Snapshot snapshot;
  snapshot.name = name;
  snapshot.root = source->root;
  snapshot.implicit = implicit;
  snapshot.sealed_from_lower = source->sealed_from_lower;
  snapshot.whiteouts = source->whiteouts;
  snapshot.opaque_dirs = source->opaque_dirs;
  snapshot.created_at_unix_ms = now_unix_ms();
  if (held) {
    if (auto written =
            write_snapshot_rows(*held, branch, id, snapshot, SnapshotRows{pending, private_copies});
        !written) {
      // The record is not registered yet, so marking the changes again and erasing the copied
      // table undoes the work in memory.
      mark_pending_again();
      node_tables_->lock()->tables.erase(Scope::snapshot(id));
      return std::unexpected(written.error());
    }
  }
  branches_.add_snapshot(id, std::move(snapshot));
  emit_event(events::SnapshotCreated{id, std::move(name)});
  return id;
}

// Needs persistence_ to be set and the store lock held by the caller. The drained changes are
// written before the branch is frozen, so the frozen state includes them, and one transaction
// covers both.
FsResult<void> FsCore::write_snapshot_rows(Persistence::StoreLock& held, BranchId branch,
                                           const SnapshotId& id, const Snapshot& snapshot,
                                           const SnapshotRows& rows) {
  // Content first: a record must never name bytes that are not durable.
  QV_TRY(storage_->sync_written());
  persistence_->passed(CommitStage::ContentSynced);
  persist::Store& store = held.store();
  persist::Store::Transaction transaction = QV_TRY(store.txn());
  QV_TRY(store.write_objects(rows.pending, {}));
  persistence_->passed(CommitStage::ObjectsWritten);
  QV_TRY(store.freeze_branch(branch, id, snapshot, rows.private_copies));
  persistence_->passed(CommitStage::Committing);
  QV_TRY(transaction.commit());
  persistence_->passed(CommitStage::Committed);
  return {};
}

std::vector<std::pair<SnapshotId, std::optional<std::string>>> FsCore::snapshot_list() {
  return branches_.list_snapshots();
}

// Pairs host files with paths relative to the branch's root, walking the tree with a stack of its
// own instead of recursion. A stream without an existing host file is left out, and several
// streams of one node share the same relative path. An unknown branch gives an empty list.
std::vector<std::pair<std::filesystem::path, std::string>> FsCore::collect_upper_layer_files(
    BranchId branch) {
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  const std::optional<NodeId> root = branches_.root(branch);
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
      // The root's path is empty, so its child src is pushed as "src" without a leading slash, and
      // a file below that as "src/a.c".
      for (const auto& [name, child] : dir->children)
        stack.emplace_back(child, relative.empty() ? name : relative + "/" + name);
    }
  }
  return files;
}

// ---- Branches ----------------------------------------------------------------------

FsResult<BranchId> FsCore::branch_create_from_snapshot_with_policy(
    const SnapshotId& snapshot_id, std::optional<std::string> name,
    std::optional<std::string> workspace_prefix, std::optional<PathPolicyConfig> path_policy) {
  // Kept until the function returns. With a store, release_implicit_snapshot needs the same lock,
  // so it cannot remove the snapshot while a branch is being made from it.
  std::optional<Persistence::StoreLock> held;
  if (persistence_)
    held.emplace(persistence_->lock_store());
  const std::optional<Snapshot> snapshot = branches_.snapshot(snapshot_id);
  if (!snapshot) {
    QV_WARN(log_targets::kBranches, "branch_create_from_snapshot: snapshot NOT FOUND");
    return std::unexpected(FsErrorKind::NotFound);
  }
  // Zero is never given out as a new id, so the draw is repeated until it is something else.
  BranchId id{unique_random_u64()};
  while (id.value == 0)
    id.value = unique_random_u64();
  QV_TRY(node_tables_->lock()->copy_snapshot_to_branch(snapshot_id, id));
  // Any failure from here on leaves no trace of the branch.
  struct DiscardTable {
    Guarded<NodeTables>& tables;
    BranchId id;
    bool keep = false;
    // Runs on every early return below, including those inside QV_TRY. It takes the table lock
    // itself, so no return may happen with that lock held.
    ~DiscardTable() {
      if (!keep)
        tables.lock()->forget_branch(id);
    }
  } discard{*node_tables_, id};

  const MaterializationMode configured = config_.overlay.materialization;
  const bool backstore_inside_lower =
      config_.overlay.lower_root && backstore_ &&
      path_starts_with(lexically_normalize_path(backstore_->root_path().string()),
                       lexically_normalize_path(config_.overlay.lower_root->string()));
  // The configured mode decides whether copying is considered; the effective one is recorded and
  // decides the sealing. With Eager configured and the backstore inside the lower root, nothing is
  // copied, the branch is recorded as Lazy, and it is not sealed on that account.
  MaterializationMode effective = configured;
  if (backstore_inside_lower && configured == MaterializationMode::Eager) {
    effective = MaterializationMode::Lazy;
    QV_DEBUG(log_targets::kBranches,
             "branch_create_from_snapshot: backstore inside lower_root, degrading Eager → Lazy "
             "effective mode for sealing decision");
  }
  const auto started = std::chrono::steady_clock::now();
  // A sealed snapshot no longer shows the lower layer, so there is nothing to bring in from it.
  if (!snapshot->sealed_from_lower && configured == MaterializationMode::Eager) {
    if (backstore_inside_lower) {
      QV_WARN(log_targets::kBranches,
              "Eager materialization skipped: backstore is inside lower_root (would infinitely "
              "nest the backstore into itself). Falling back to lazy semantics for this branch.");
    } else if (lower_) {
      EagerMaterializer materializer(config_, resolver_, tree_, *node_tables_, *storage_,
                                     backstore_, *lower_, *host_);
      const EagerMaterializer::Result result =
          QV_TRY(materializer.materialize(id, snapshot->root, *snapshot));
      if (result.files > 0) {
        const auto elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        QV_DEBUG(log_targets::kBranches,
                 "Branch materialization complete: mode=" + std::string(to_string(configured)) +
                     ", files=" + std::to_string(result.files) +
                     ", reflink=" + (result.reflink ? "true" : "false") +
                     ", elapsed=" + std::to_string(elapsed.count()) + "s");
      }
    }
  }

  Branch branch;
  branch.id = id;
  // Copied, not moved, because the event at the end still needs the name.
  branch.name = name;
  branch.workspace_prefix = std::move(workspace_prefix);
  branch.path_policy = std::move(path_policy);
  branch.whiteouts = snapshot->whiteouts;
  branch.opaque_dirs = snapshot->opaque_dirs;
  branch.root = snapshot->root;
  branch.parent_snapshot = snapshot_id;
  branch.materialization_mode = effective;
  // A seal is inherited from the snapshot. An eager branch is sealed as well, so later changes in
  // the lower layer do not show through in it.
  branch.sealed_from_lower = snapshot->sealed_from_lower || effective == MaterializationMode::Eager;
  // The store learns of the branch before memory does. If this fails, the branch was never
  // registered and the guard drops its table.
  if (held)
    QV_TRY(
        held->store().create_branch(branch, Scope::snapshot(snapshot_id), next_node_id_->load()));
  branches_.add(std::move(branch));
  // From here the branch is registered and owns its table, so the guard must leave it alone.
  discard.keep = true;
  emit_event(events::BranchCreated{id, std::move(name)});
  return id;
}

// ---- Deletion ------------------------------------------------------------------------

FsResult<std::uint64_t> FsCore::branch_delete(BranchId branch, bool force) {
  if (branch == BranchId::default_branch()) {
    // Every process without a binding works in the default branch.
    return std::unexpected(FsErrorKind::OperationNotPermitted);
  }
  if (!branches_.exists(branch))
    return std::unexpected(FsErrorKind::NotFound);
  const std::vector<Pid> bound = processes_.bound_to(branch);
  if (!bound.empty()) {
    if (!force) {
      QV_WARN(log_targets::kBranches, "Cannot delete branch " + branch.debug() + ": " +
                                          std::to_string(bound.size()) + " processes still bound");
      return std::unexpected(FsErrorKind::Busy);
    }
    // With force, the bound processes lose their binding and from then on work in the default
    // branch.
    processes_.unbind(bound);
    QV_DEBUG(log_targets::kBranches, "Force-unbound " + std::to_string(bound.size()) +
                                         " processes from branch " + branch.debug());
  }
  std::uint64_t reclaimed = 0;
  if (persistence_) {
    const RemovedBranch removed = QV_TRY(remove_branch_and_table(branch));
    // The store lock is let go by now: deleting files holds up no commit.
    reclaimed = persistence_->reclaim(removed.unreferenced_blobs);
    reclaimed += release_implicit_snapshot(removed.parent);
  } else {
    // The blobs only the branch held go back to the backend with its nodes.
    const std::uint64_t before = storage_->usage_bytes().value_or(0);
    const RemovedBranch removed = QV_TRY(remove_branch_and_table(branch));
    release_implicit_snapshot(removed.parent);
    const std::uint64_t after = storage_->usage_bytes().value_or(0);
    // Usage can grow through other writers in the meantime, and the unsigned difference must not
    // wrap: 900 before and 600 after gives 300, while 500 before and 700 after gives 0. An unknown
    // usage counts as 0.
    reclaimed = before > after ? before - after : 0;
  }
  QV_DEBUG(log_targets::kBranches, "Deleted branch " + branch.debug() + ", reclaimed " +
                                       std::to_string(reclaimed) + " bytes");
  return reclaimed;
}

FsResult<FsCore::RemovedBranch> FsCore::remove_branch_and_table(BranchId branch) {
  RemovedBranch removed;
  // Everything pending is committed first, and no commit runs until the
  // branch is gone from memory too, so none writes its record back.
  std::optional<Persistence::StoreLock> held;
  if (persistence_) {
    held.emplace(QV_TRY(persistence_->lock_store_committed()));
    persist::Store& store = held->store();
    persist::Store::Transaction transaction = QV_TRY(store.txn());
    removed.unreferenced_blobs = QV_TRY(store.remove_branch(branch));
    QV_TRY(transaction.commit());
  }
  removed.parent = branches_.remove(branch);
  // A file still open in the branch lives on, as an unlinked one does, until
  // its last handle closes; no new handle can reach the branch any more.
  const auto handles = handles_.lock();
  const bool open = std::ranges::any_of(
      *handles, [&](const auto& entry) { return entry.second.branch == branch; });
  if (!open) {
    node_tables_->lock()->forget_branch(branch);
    return removed;
  }
  // The blobs wait under the branch's id until forget_retired_branch reclaims them, so they are
  // missing from the byte count branch_delete returns.
  retired_branches_.lock()->insert_or_assign(branch, std::move(removed.unreferenced_blobs));
  // A vector that was moved from may hold anything, so it is emptied to make sure the caller
  // reclaims none of these blobs now.
  removed.unreferenced_blobs.clear();
  node_tables_->lock()->retire_branch(branch);
  return removed;
}

// Finishes a deletion that remove_branch_and_table put off because of open handles. It does
// nothing while one of them is still open or when the branch is not retired, so it can be called
// after any close.
void FsCore::forget_retired_branch(BranchId branch) {
  std::vector<ContentId> blobs;
  {
    const auto handles = handles_.lock();
    if (std::ranges::any_of(*handles,
                            [&](const auto& entry) { return entry.second.branch == branch; }))
      return;
    auto retired = retired_branches_.lock();
    const auto found = retired->find(branch);
    if (found == retired->end())
      return;
    // The entry is taken out under the lock, so a second caller finds nothing and the blobs are
    // reclaimed once. The files are deleted after the locks are gone.
    blobs = std::move(found->second);
    retired->erase(found);
    node_tables_->lock()->forget_branch(branch);
  }
  if (persistence_ && !blobs.empty())
    persistence_->reclaim(blobs);
}

// Gives the bytes reclaimed, and 0 when there is nothing to release, the snapshot is still in use,
// or the removal fails. Failures are only logged, because branch_delete has already removed the
// branch by then.
std::uint64_t FsCore::release_implicit_snapshot(const std::optional<SnapshotId>& snapshot) {
  if (!snapshot)
    return 0;
  const std::optional<Snapshot> record = branches_.snapshot(*snapshot);
  // A first look that spares ordinary snapshots the store lock; remove_unused_implicit_snapshot
  // checks again under its own locks.
  if (!record || !record->implicit)
    return 0;
  std::optional<Persistence::StoreLock> held;
  if (persistence_) {
    auto locked = persistence_->lock_store_committed();
    if (!locked) {
      QV_WARN(log_targets::kBranches, "could not delete an implicit snapshot",
              {"snapshot", snapshot->to_string()}, {"error", locked.error().display()});
      return 0;
    }
    held.emplace(std::move(*locked));
  }
  std::vector<ContentId> unreferenced;
  // The callback runs once no branch is found to use the snapshot, and the record is erased after
  // its commit succeeds. A failed commit thus leaves the record in memory.
  const auto released =
      branches_.remove_unused_implicit_snapshot(*snapshot, [&]() -> FsResult<void> {
        if (!held)
          return {};
        persist::Store& store = held->store();
        persist::Store::Transaction transaction = QV_TRY(store.txn());
        unreferenced = QV_TRY(store.remove_snapshot(*snapshot));
        return transaction.commit();
      });
  if (!released) {
    QV_WARN(log_targets::kBranches, "could not delete an implicit snapshot",
            {"snapshot", snapshot->to_string()}, {"error", released.error().display()});
    return 0;
  }
  if (!*released)
    return 0;  // still some branch's parent
  // The table goes after the record, so the snapshot can no longer be looked up when its nodes
  // disappear.
  node_tables_->lock()->tables.erase(Scope::snapshot(*snapshot));
  if (!held)
    return 0;
  held.reset();  // the files go after the store lock
  return persistence_->reclaim(unreferenced);
}

}  // namespace quorvelfs_core::vfs
