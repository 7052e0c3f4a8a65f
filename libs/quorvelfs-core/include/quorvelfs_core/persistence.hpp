#pragma once
// The persistence layer of a persistent engine: it owns the metadata store,
// shares the engine's node tables, branch records, node-id counter and
// content backend, and writes what changed in one transaction at a time.
//
// A background thread, "quorvelfs-commit", commits about once a second
// while some branch has changed nodes; any caller may also commit at once.
// A commit that fails loses nothing: its changes are marked again and its
// released blobs put back, so the next commit writes them.
//
// Lock order: the store lock, then the node-tables lock, then the branches
// lock; the commit never holds the last two together.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "quorvelfs_core/commit_pacer.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/persist/store.hpp"
#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/vfs/branch_store.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core {

// The points a store write passes, in order. Tests that stop a process at
// one of them (to see what a crash there leaves) watch for them; nothing
// else does.
enum class CommitStage : std::uint8_t {
  ContentSynced,   // the content the records name is durable
  ObjectsWritten,  // inside the transaction, node rows written
  Committing,      // about to run "COMMIT"
  Committed,       // "COMMIT" returned
};
using CommitStageObserver = std::function<void(CommitStage)>;

// The engine state a persistence layer shares; the same objects the engine
// works on.
struct PersistedState {
  std::shared_ptr<vfs::Guarded<NodeTables>> node_tables;
  std::shared_ptr<vfs::Guarded<vfs::BranchStore::BranchMap>> branches;
  std::shared_ptr<std::atomic<std::uint64_t>> next_node_id;
  std::shared_ptr<storage::StorageBackend> storage;
  // Reads the sizes of the blobs `reclaim` deletes.
  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls();
  // Told of every stage of every store write; none by default.
  CommitStageObserver at_stage = {};
};

class Persistence {
 public:
  class StoreLock;

  // Takes the opened store and starts the committer thread; the thread
  // holds the layer only weakly, so it never keeps it alive by itself.
  static FsResult<std::shared_ptr<Persistence>> start(
      persist::Store store, PersistedState state,
      std::unique_ptr<CommitPacer> pacer = std::make_unique<IntervalPacer>());

  // Stops the committer and commits a last time, as `stop` does.
  ~Persistence();
  Persistence(const Persistence&) = delete;
  Persistence& operator=(const Persistence&) = delete;

  // Writes every change recorded since the last commit, all branch records
  // and the next node id.
  FsResult<void> commit();
  // Commits and keeps the store lock, so that the caller's own store writes
  // follow a complete commit with nothing in between; on failure the lock
  // is let go.
  [[nodiscard]] FsResult<StoreLock> lock_store_committed();
  // The commit itself, under a store lock the caller holds.
  FsResult<void> commit_locked(StoreLock& held);
  // The store lock alone, with no commit first: for the writes that must
  // see the store exactly as the last commit left it (snapshot and branch
  // creation).
  [[nodiscard]] StoreLock lock_store();
  // Reports a stage of a store write made under the lock.
  void passed(CommitStage stage) const;

  // Deletes the blob files of `blobs` (ids nothing refers to any more) and
  // answers the bytes they held; a blob already gone counts 0. Only the
  // host-directory backend keeps a file per blob: on any other backend this
  // does nothing and answers 0. A blob that cannot be deleted is logged and
  // left for a later reclaim.
  std::uint64_t reclaim(std::span<const ContentId> blobs);

  // The engine's shutdown: ends the committer (without waiting for itself
  // when called on the committer thread), then commits a last time; a
  // failure of that commit is logged. Later calls do nothing.
  void stop();

 private:
  Persistence(persist::Store store, PersistedState state, std::unique_ptr<CommitPacer> pacer);

  static void run_committer(const std::weak_ptr<Persistence>& weak);
  [[nodiscard]] bool has_pending_work() const;
  void restore(std::span<const NodeTables::Change> changes,
               std::vector<persist::ReleasedBlob> released);

  PersistedState state_;
  std::unique_ptr<CommitPacer> pacer_;
  std::mutex store_mutex_;
  persist::Store store_;
  std::mutex committer_mutex_;
  std::thread committer_;  // joinable while the committer runs
  std::once_flag stopped_;
};

// The store, reachable while the lock is held.
class Persistence::StoreLock {
 public:
  [[nodiscard]] persist::Store& store() const { return *store_; }

 private:
  friend class Persistence;
  StoreLock(std::mutex& mutex, persist::Store& store) : lock_(mutex), store_(&store) {}
  std::unique_lock<std::mutex> lock_;
  persist::Store* store_;
};

}  // namespace quorvelfs_core
