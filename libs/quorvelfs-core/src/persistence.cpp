/*
 * Moves changed nodes, branches and released blobs from shared in-memory state into a store, on a
 * background thread and on request. The thread waits on a pacer, checks for dirty nodes and calls
 * commit(); commit() and lock_store_committed() both go through commit_locked() with the store
 * mutex held, so commits run one at a time. A commit drains the node tables, writes in a fixed
 * order, and puts the drained work back if a step fails. stop() ends the thread and then makes one
 * last commit.
 */
#include "quorvelfs_core/persistence.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "log_targets.hpp"
#include "quorvelfs_core/persist/errors.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/thread_name.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core {
namespace {

constexpr std::string_view kThreadName = "quorvelfs-commit";

}  // namespace

// ---- Pacing ----------------------------------------------------------------

bool IntervalPacer::wait_for_next_pass() {
  std::unique_lock lock(mutex_);
  const auto due = std::chrono::steady_clock::now() + interval_;
  // wait_until returns the predicate's value, so a timeout gives true (make a pass) and a stop
  // gives false, even if the stop came before the wait began.
  return !wake_.wait_until(lock, due, [&] { return stopped_; });
}

void IntervalPacer::stop() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the notify and then
    // sleeping on.
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool OnDemandPacer::wait_for_next_pass() {
  std::unique_lock lock(mutex_);
  // There is no timeout, so with this pacer the background thread never commits; that is left to
  // direct calls and to stop().
  stopped_changed_.wait(lock, [&] { return stopped_; });
  return false;
}

void OnDemandPacer::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_changed_.notify_all();
}

// ---- Life cycle ------------------------------------------------------------

Persistence::Persistence(persist::Store store, PersistedState state,
                         std::unique_ptr<CommitPacer> pacer)
    : state_(std::move(state)), pacer_(std::move(pacer)), store_(std::move(store)) {}

FsResult<std::shared_ptr<Persistence>> Persistence::start(persist::Store store,
                                                          PersistedState state,
                                                          std::unique_ptr<CommitPacer> pacer) {
  std::shared_ptr<Persistence> persistence(
      new Persistence(std::move(store), std::move(state), std::move(pacer)));
  // The lock ends with the try block, so it is free again when a failed spawn drops the object and
  // the destructor's stop() takes the same mutex.
  try {
    const std::lock_guard lock(persistence->committer_mutex_);
    persistence->committer_ =
        std::thread(&Persistence::run_committer, std::weak_ptr<Persistence>(persistence));
  } catch (const std::system_error& error) {
    return std::unexpected(FsError::io(
        OsError::custom(std::string("spawn the QuorvelFS committer: ") + error.what())));
  }
  return persistence;
}

Persistence::~Persistence() {
  stop();
}

void Persistence::stop() {
  // Concurrent callers wait here until the first has finished; later calls, the destructor's
  // included, do nothing.
  std::call_once(stopped_, [this] {
    // Must precede the join, or the thread could stay asleep in its pacer.
    pacer_->stop();
    std::thread committer;
    {
      const std::lock_guard lock(committer_mutex_);
      committer = std::move(committer_);
    }
    if (committer.joinable()) {
      // The committer runs this itself when it held the last reference.
      if (committer.get_id() == std::this_thread::get_id())
        committer.detach();
      else
        committer.join();
    }
    // Picks up what changed since the thread's last pass. A failure is only logged, as call_once
    // will not run this again.
    if (auto committed = commit(); !committed) {
      QV_WARN(log_targets::kPersistence, "final QuorvelFS commit failed",
              {"error", committed.error().message()});
    }
  });
}

void Persistence::run_committer(const std::weak_ptr<Persistence>& weak) {
  qv_platform::name_current_thread(kThreadName);
  for (;;) {
    // This strong reference spans both the wait and the commit. If it is the last one, releasing
    // it runs the destructor on this very thread.
    const std::shared_ptr<Persistence> self = weak.lock();
    if (!self || !self->pacer_->wait_for_next_pass())
      return;
    if (self->has_pending_work()) {
      if (auto committed = self->commit(); !committed) {
        // The failed commit marked its changes again; the next pass retries.
        QV_WARN(log_targets::kPersistence, "QuorvelFS commit failed; retrying",
                {"error", committed.error().message()});
      }
    }
  }
}

// ---- Commits ---------------------------------------------------------------

bool Persistence::has_pending_work() const {
  return state_.node_tables->lock()->has_dirty_nodes();
}

FsResult<void> Persistence::commit() {
  StoreLock held(store_mutex_, store_);
  return commit_locked(held);
}

Persistence::StoreLock Persistence::lock_store() {
  return StoreLock(store_mutex_, store_);
}

void Persistence::passed(CommitStage stage) const {
  if (state_.at_stage)
    state_.at_stage(stage);
}

FsResult<Persistence::StoreLock> Persistence::lock_store_committed() {
  // The caller receives the lock still held, so no other commit can slip in before its own work.
  // On failure the lock is released.
  StoreLock held(store_mutex_, store_);
  QV_TRY(commit_locked(held));
  return held;
}

FsResult<void> Persistence::commit_locked(StoreLock& held) {
  persist::Store& store = held.store();
  std::vector<NodeTables::Change> changes;
  std::vector<persist::ReleasedBlob> released;
  {
    // Changes and released blobs leave the tables under one lock, so they belong to the same
    // moment; later edits wait for the next commit.
    auto tables = state_.node_tables->lock();
    changes = tables->drain_changes(std::nullopt);
    released = std::exchange(tables->released, {});
  }
  // Content first: a record must never name bytes that are not durable.
  auto written = [&]() -> FsResult<void> {
    // A failing QV_TRY leaves only this lambda, so every failed step still reaches restore()
    // below.
    QV_TRY(state_.storage->sync_written());
    passed(CommitStage::ContentSynced);
    std::vector<Branch> branches;
    {
      // Copied out so that the branch lock is not held during the store writes.
      auto locked = state_.branches->lock();
      branches.reserve(locked->size());
      for (const auto& [id, branch] : *locked)
        branches.push_back(branch);
    }
    // Read after the drain, so it is never behind the nodes written.
    const NodeId next_node_id = state_.next_node_id->load();
    persist::Store::Transaction transaction = QV_TRY(store.txn());
    QV_TRY(store.write_objects(changes, released));
    passed(CommitStage::ObjectsWritten);
    QV_TRY(store.write_branches(branches));
    QV_TRY(store.set_next_node_id(next_node_id));
    passed(CommitStage::Committing);
    QV_TRY(transaction.commit());
    passed(CommitStage::Committed);
    return FsResult<void>{};
  }();
  if (!written)
    restore(changes, std::move(released));
  return written;
}

// Puts back only the branch and id of each change, not its drained contents, so that the next
// drain picks the node up again.
void Persistence::restore(std::span<const NodeTables::Change> changes,
                          std::vector<persist::ReleasedBlob> released) {
  {
    auto tables = state_.node_tables->lock();
    for (const NodeTables::Change& change : changes)
      tables->mark(change.branch, change.id);
  }
  auto tables = state_.node_tables->lock();
  // After whatever was released meanwhile.
  tables->released.insert(tables->released.end(), released.begin(), released.end());
}

// Returns the bytes freed: for blobs of 100, 200 and 50 bytes where removing the second fails, the
// result is 150. A backend other than HostFsBackend gives 0.
std::uint64_t Persistence::reclaim(std::span<const ContentId> blobs) {
  auto* blob_files = storage::backend_as<storage::HostFsBackend>(*state_.storage);
  if (blob_files == nullptr)
    return 0;
  std::uint64_t reclaimed = 0;
  for (const ContentId blob : blobs) {
    // Read before the removal; a blob that is already gone holds nothing.
    const auto status = state_.host->stat(blob_files->content_path(blob));
    if (auto removed = blob_files->remove_blob(blob); !removed) {
      QV_WARN(log_targets::kPersistence, "could not reclaim a QuorvelFS blob", {"blob", blob},
              {"error", removed.error().message()});
      continue;
    }
    if (status)
      reclaimed += static_cast<std::uint64_t>(status->st_size);
  }
  return reclaimed;
}

}  // namespace quorvelfs_core
