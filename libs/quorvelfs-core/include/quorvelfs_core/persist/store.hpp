#pragma once
// The metadata store of a persistent engine: one directory owned by one
// process at a time, holding "store.lock" and the SQLite database
// "meta.sqlite".
//
// The database keeps every scope's own node rows over its base scope (a
// branch over the snapshot it came from, a snapshot over an older one), the
// branch and snapshot records, three meta values ("format_version",
// "fingerprint", "next_node_id"), the blobs each stored file node uses
// (`blob_refs`) and the blobs a commit left unreferenced (`garbage`).
//
// Every failure is an `Io` error: database failures read "QuorvelFS store:
// <SQLite's text>", record failures "QuorvelFS store record: <why>".
//
// Not synchronised: the owner (the persistence layer) serialises all use
// under its store lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/types.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::persist {

class Database;

// The store format this code writes; format 1 is upgraded on open.
inline constexpr std::string_view kStoreFormat = "2";

// A base chain deeper than this, or a cycle of bases, fails the load.
inline constexpr std::size_t kMaxScopeDepth = 100000;

// A blob a branch's node stopped using since the last commit.
using ReleasedBlob = std::pair<BranchId, ContentId>;

// What `Store::load` read back.
struct LoadedStore {
  // The tables of the live scopes: every branch's and every snapshot's.
  std::map<Scope, NodeTable> tables;
  std::vector<Branch> branches;
  std::vector<std::pair<SnapshotId, Snapshot>> snapshots;
  NodeId next_node_id = kRootNodeId;
};

class Store {
 public:
  class Transaction;

  struct Opened;
  // The opening steps up to the configuration check: makes the directory
  // with its missing parents, takes the lock file ("QuorvelFS store <dir>
  // is owned by another process: ..." when another holder has it, an `Io`
  // error of kind would-block), opens the database in write-ahead mode with
  // full synchronisation and runs the schema. A store without a format is
  // new and left to `bootstrap`; a format-1 store is upgraded; any other
  // format, or a fingerprint that differs, is refused and left unchanged.
  static FsResult<Opened> open(const std::filesystem::path& directory, std::string_view fingerprint,
                               qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  // Closes the database, then lets the lock file go.
  ~Store();

  // "BEGIN DEFERRED"; the guard rolls back unless committed.
  [[nodiscard]] FsResult<Transaction> txn();

  // The meta value, none when the key has no row.
  [[nodiscard]] FsResult<std::optional<std::string>> meta(std::string_view key);
  FsResult<void> set_meta(std::string_view key, std::string_view value);
  // Writes "next_node_id"; inside the caller's transaction where it has one.
  FsResult<void> set_next_node_id(NodeId next);

  // Empties `garbage` and drops the rows of scopes that no `scopes` row
  // names, in one transaction.
  FsResult<void> tidy_on_open();
  // Derives the blob references of every stored file node and sets the
  // format to 2, in one transaction: on failure the store stays at format 1.
  FsResult<void> upgrade_from_format_1();
  // Reads every scope, branch and snapshot back. Nodes are made by
  // `tables` (so they hold their blobs there) and shared between a scope's
  // table and its base's wherever the scope has no row of its own.
  [[nodiscard]] FsResult<LoadedStore> load(const NodeTables& tables);

  // Makes a new store whole in one transaction: the format, `fingerprint`,
  // the default branch (no base) with its nodes, and the next node id. A
  // crash before it commits leaves no format, so the next open starts again.
  FsResult<void> bootstrap(std::string_view fingerprint, const Branch& default_branch,
                           std::span<const NodeTables::Change> nodes, NodeId next_node_id);

  // Records a new branch layered on `base` (none for a branch of its own),
  // with the next node id, in one transaction.
  FsResult<void> create_branch(const Branch& branch, const std::optional<Scope>& base,
                               NodeId next_node_id);

  // Inside the caller's transaction: stores each changed node of a branch
  // (none: deleted there) with its blob references, then enters in
  // `garbage` every blob this batch or `released` let go of that no scope
  // references any more.
  FsResult<void> write_objects(std::span<const NodeTables::Change> changes,
                               std::span<const ReleasedBlob> released);
  // Inside the caller's transaction: stores each branch's record.
  FsResult<void> write_branches(std::span<const Branch> branches);
  // The distinct blobs the scope's rows reference.
  [[nodiscard]] FsResult<std::vector<ContentId>> blobs_of_scope(std::string_view scope_key);
  // The blobs of `blobs`, in order, that no scope references.
  [[nodiscard]] FsResult<std::vector<ContentId>> unreferenced(std::span<const ContentId> blobs);
  // Every blob some scope references.
  [[nodiscard]] FsResult<std::set<ContentId>> referenced_blobs();

  // Inside the caller's transaction, once the branch's own changes are
  // written: the branch's rows become the new snapshot's, the snapshot
  // takes over the branch's base, and the branch is layered on the
  // snapshot with no rows of its own but those of `private_copies`: each
  // such node keeps a row in the branch naming the blob being written, and
  // the snapshot's row names the clone it holds.
  FsResult<void> freeze_branch(BranchId branch, const SnapshotId& snapshot, const Snapshot& record,
                               std::span<const NodeTables::PrivateCopy> private_copies);
  // Inside the caller's transaction: drops the branch's rows, scope and
  // record; answers the blobs it used or left as garbage that no other
  // scope references.
  [[nodiscard]] FsResult<std::vector<ContentId>> remove_branch(BranchId branch);
  // Inside the caller's transaction: folds the snapshot's rows into every
  // scope layered directly on it (their own rows win) and gives them its
  // base, then drops its rows, scope and record; answers the blobs it used
  // that no other scope references.
  [[nodiscard]] FsResult<std::vector<ContentId>> remove_snapshot(const SnapshotId& snapshot);

 private:
  Store(qv_base::UniqueFd lock_file, qv_base::FlockGuard lock, std::unique_ptr<Database> database);
  // The key of the scope's base, none when it has none or no row.
  FsResult<std::optional<std::string>> base_of(std::string_view scope_key);
  // Stores the scope's row of one node (none: deleted there) with its blob
  // references; answers the blobs the row it replaced referenced.
  FsResult<std::vector<ContentId>> write_object(std::string_view scope_key, NodeId id,
                                                const Node* node);

  // Destroyed in reverse order: the database closes before the lock goes.
  qv_base::UniqueFd lock_file_;
  qv_base::FlockGuard lock_;
  std::unique_ptr<Database> database_;
};

struct Store::Opened {
  Store store;
  // No format was stored yet: the caller makes the store whole with
  // `bootstrap`. An existing store still needs `tidy_on_open` and `load`.
  bool created = false;
};

// An open transaction; dropped before `commit` succeeded, it rolls back
// (whose own failure is ignored).
class Store::Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  FsResult<void> commit();

 private:
  friend class Store;
  explicit Transaction(Database& database) : database_(&database) {}
  Database* database_;  // null once finished or moved from
};

}  // namespace quorvelfs_core::persist
