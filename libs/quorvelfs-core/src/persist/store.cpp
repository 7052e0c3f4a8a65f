/*
 * Keeps nodes, branches and snapshots in one SQLite database, guarded by a lock file that admits
 * one owner. Each scope, a branch or a snapshot, has its own node rows and an optional base whose
 * nodes show through where it has no row. load() resolves these chains into full tables, while the
 * write methods keep node rows, blob references and garbage marks in step. write_objects,
 * freeze_branch and the removals open no transaction, so the caller must hold one from txn().
 * Whether a blob is still needed is asked only after the rows have changed.
 */
#include "quorvelfs_core/persist/store.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "host_errors.hpp"
#include "persist/database.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/persist/errors.hpp"
#include "quorvelfs_core/persist/records.hpp"
#include "quorvelfs_core/persist/scope_key.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::persist {
namespace {

constexpr std::string_view kLockFileName = "store.lock";
constexpr std::string_view kDatabaseFileName = "meta.sqlite";
constexpr std::string_view kFormatKey = "format_version";
constexpr std::string_view kFingerprintKey = "fingerprint";
constexpr std::string_view kNextNodeIdKey = "next_node_id";
// The only older format that open() upgrades; other values that differ from kStoreFormat are
// refused.
constexpr std::string_view kFirstFormat = "1";

std::string branch_key(BranchId branch) {
  return Scope::branch(branch).to_string();
}

// Serves both ways of failing to get the lock. The code keeps them apart: EWOULDBLOCK for a lock
// held elsewhere, the system's own code when locking itself failed.
FsError lock_refused(const std::filesystem::path& directory, int code, std::string_view why) {
  return FsError::io(
      OsError::custom_of_kind(code, "QuorvelFS store " + directory.string() +
                                        " is owned by another process: " + std::string(why)));
}

// Takes the store's lock file; the descriptor closes again on failure.
FsResult<std::pair<qv_base::UniqueFd, qv_base::FlockGuard>> take_lock(
    qv_platform::HostCalls& host, const std::filesystem::path& directory) {
  // O_CLOEXEC matters for the lock as well: an flock belongs to the open file, so a child process
  // that inherited the descriptor could keep the lock alive.
  qv_base::UniqueFd lock_file =
      QV_TRY(from_host(host.open(directory / kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0666)));
  // The result has two layers: an outer error means that the lock call failed, and an empty inner
  // value means that another owner holds the lock.
  auto guard = qv_base::FlockGuard::try_lock(lock_file, qv_base::LockMode::exclusive);
  if (!guard) {
    return std::unexpected(
        lock_refused(directory, guard.error().value(), "lock acquisition failed due to I/O error"));
  }
  if (!*guard) {
    return std::unexpected(lock_refused(
        directory, EWOULDBLOCK, "lock acquisition failed because the operation would block"));
  }
  return std::pair{std::move(lock_file), std::move(**guard)};
}

// A row of `objects` as loaded: the node, or none for a deletion marker.
struct OwnRow {
  NodeId node = 0;
  std::optional<Node> value;
};

// Builds the table of every scope in `bases` over its base's. A chain is
// walked down to the first scope already built (or without a base) and
// then built upwards, so a deep chain needs no deep stack; the depth limit
// ends a cycle of bases.
class TableBuilder {
 public:
  // Stores references only, so all three arguments must outlive the builder. own_rows is used up:
  // a scope's rows are removed as its table is built.
  TableBuilder(const std::map<Scope, std::optional<Scope>>& bases,
               std::map<Scope, std::vector<OwnRow>>& own_rows, const NodeTables& maker)
      : bases_(bases), own_rows_(own_rows), maker_(maker) {}

  // With C over B over A and nothing built yet, the chain is C, B, A and the second loop builds A,
  // B, C. A later call for B finds it in built_ and does nothing.
  FsResult<void> build(const Scope& top) {
    std::vector<Scope> chain;  // `top` first, its deepest unbuilt base last
    std::optional<Scope> next = top;
    while (next && !built_.contains(*next)) {
      // Tested before adding, so the chain holds at most kMaxScopeDepth + 1 scopes. With A over B
      // over A the walk would meet neither a built scope nor an end.
      if (chain.size() > kMaxScopeDepth)
        return std::unexpected(store_err("cyclic scope bases"));
      chain.push_back(*next);
      next = base_of(*next);
    }
    for (auto scope = chain.rbegin(); scope != chain.rend(); ++scope)
      build_one(*scope);
    return {};
  }

  // Moves the result out, so call it once, after the last build().
  std::map<Scope, NodeTable> take() { return std::move(built_); }

 private:
  // A scope that is named as a base but has no entry of its own counts as having no base, and its
  // table starts empty.
  [[nodiscard]] std::optional<Scope> base_of(const Scope& scope) const {
    const auto found = bases_.find(scope);
    return found == bases_.end() ? std::nullopt : found->second;
  }

  // The base, if any, is built already.
  void build_one(const Scope& scope) {
    const std::optional<Scope> base = base_of(scope);
    NodeTable table = base ? built_.at(*base) : NodeTable();  // a copy shares all structure
    if (const auto rows = own_rows_.find(scope); rows != own_rows_.end()) {
      for (OwnRow& row : rows->second) {
        // A deletion marker takes out the node that the copied table inherited from the base.
        if (row.value)
          table.insert(row.node, maker_.make_stored(std::move(*row.value)));
        else
          table.erase(row.node);
      }
      // The nodes were moved out of these rows, and a scope is built only once, so the rows can go
      // and free their memory.
      own_rows_.erase(rows);
    }
    built_.emplace(scope, std::move(table));
  }

  const std::map<Scope, std::optional<Scope>>& bases_;
  std::map<Scope, std::vector<OwnRow>>& own_rows_;
  const NodeTables& maker_;
  std::map<Scope, NodeTable> built_;
};

}  // namespace

// ---- Opening and closing ---------------------------------------------------

Store::Store(qv_base::UniqueFd lock_file, qv_base::FlockGuard lock,
             std::unique_ptr<Database> database)
    : lock_file_(std::move(lock_file)), lock_(std::move(lock)), database_(std::move(database)) {}

// Destroying the unique_ptr<Database> member needs the complete type, so these are defaulted here,
// where database.hpp is included.
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

// The lock is taken before the database is opened, so a second process is turned away before it
// touches the data. For a store without a format it returns early with created set, and neither
// the upgrade nor the fingerprint check runs.
FsResult<Store::Opened> Store::open(const std::filesystem::path& directory,
                                    std::string_view fingerprint, qv_platform::HostCalls& host) {
  QV_TRY(make_dir_all(host, directory));
  auto [lock_file, lock] = QV_TRY(take_lock(host, directory));

  // SQLite reads a name starting with "file:" as a URI; an absolute path
  // never does, whatever the directory is called.
  const std::filesystem::path database_file =
      std::filesystem::absolute(directory) / kDatabaseFileName;
  auto database = std::make_unique<Database>(QV_TRY(Database::open(database_file)));
  if (!QV_TRY(database->returns_row(Sql::JournalModeWal)))
    return std::unexpected(db_err("PRAGMA journal_mode=WAL returned no row"));
  // In WAL mode, full synchronisation makes SQLite sync the log on each commit, so a committed
  // change survives a power loss and not just a crash of the process.
  QV_TRY(database->run(Sql::SynchronousFull));
  // The tables must exist before meta() can query them. The batch runs on each open, so its
  // statements have to accept tables that are already there.
  QV_TRY(database->run_batch(schema_batch()));

  // From here on the Store owns lock and database, so an early return below closes the database
  // and releases the lock through its destructor.
  Opened opened{Store(std::move(lock_file), std::move(lock), std::move(database)), false};
  Store& store = opened.store;
  const std::optional<std::string> format = QV_TRY(store.meta(kFormatKey));
  // bootstrap() writes the format in the same transaction as the first branch, so a missing format
  // means that this transaction never committed and the store has to be filled again.
  if (!format) {
    opened.created = true;
    return opened;
  }
  if (*format == kFirstFormat) {
    QV_TRY(store.upgrade_from_format_1());
  } else if (*format != kStoreFormat) {
    return std::unexpected(store_err("QuorvelFS store format " + *format +
                                     " is not supported (expected " + std::string(kStoreFormat) +
                                     ")"));
  }
  const std::string stored = QV_TRY(store.meta(kFingerprintKey)).value_or("");
  if (stored != fingerprint) {
    return std::unexpected(
        store_err("QuorvelFS store was created with configuration " + qv_base::quoted(stored) +
                  ", not " + qv_base::quoted(fingerprint) + "; refusing to reinterpret it"));
  }
  return opened;
}

// ---- Transactions and meta values ------------------------------------------

Store::Transaction::Transaction(Transaction&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

// A transaction that was neither committed nor moved from rolls back here, so an early return
// between txn() and commit() undoes its writes. The result is dropped because a destructor cannot
// return it.
Store::Transaction::~Transaction() {
  if (database_ != nullptr)
    (void)database_->run(Sql::Rollback);
}

// The pointer is cleared only after the commit succeeded; on failure QV_TRY returns first and the
// destructor still rolls back. A second call, or one on a moved-from object, would dereference
// null.
FsResult<void> Store::Transaction::commit() {
  QV_TRY(database_->run(Sql::Commit));
  database_ = nullptr;
  return {};
}

// SQLite does not nest BEGIN, so methods that call this themselves, such as create_branch and
// bootstrap, must not run while another Transaction is open.
FsResult<Store::Transaction> Store::txn() {
  QV_TRY(database_->run(Sql::Begin));
  return Transaction(*database_);
}

// A missing key gives nullopt, while a key whose value is NULL gives empty text, so callers can
// tell the two apart.
FsResult<std::optional<std::string>> Store::meta(std::string_view key) {
  std::optional<std::string> value;
  QV_TRY(database_->run(Sql::SelectMeta, {key}, [&](const Row& row) -> FsResult<void> {
    value = std::string(row.text(0).value_or(""));
    return {};
  }));
  return value;
}

FsResult<void> Store::set_meta(std::string_view key, std::string_view value) {
  return database_->run(Sql::UpsertMeta, {key, value});
}

FsResult<void> Store::set_next_node_id(NodeId next) {
  // A named local, because the value bound below is only a view of these digits.
  const std::string text = std::to_string(next);
  return database_->run(Sql::UpsertNextNodeId, {std::string_view(text)});
}

// ---- Open-time maintenance -------------------------------------------------

FsResult<void> Store::tidy_on_open() {
  // The three deletions stand or fall together: an error in a later one rolls back the earlier
  // ones.
  Transaction transaction = QV_TRY(txn());
  QV_TRY(database_->run(Sql::DeleteGarbage));
  QV_TRY(database_->run(Sql::DeleteOrphanObjects));
  QV_TRY(database_->run(Sql::DeleteOrphanBlobRefs));
  return transaction.commit();
}

// Derives the blob reference rows from the stored node records and then sets the new format, all
// in one transaction. If one record cannot be decoded, nothing changes and the store stays at
// format 1.
FsResult<void> Store::upgrade_from_format_1() {
  Transaction transaction = QV_TRY(txn());
  struct FileRow {
    std::string scope;
    NodeId node = 0;
    // A set, so a blob used by two streams of one node gives a single reference row.
    std::set<ContentId> blobs;
  };
  // Rows are collected first and written after the query ends, so nothing is inserted while the
  // select is still running.
  std::vector<FileRow> files;
  QV_TRY(database_->run(Sql::SelectStoredObjects, {}, [&](const Row& row) -> FsResult<void> {
    // The text is dereferenced directly, so this query must return only rows with data. load()
    // uses SelectObjects instead, where a deletion marker has none.
    const Node node = QV_TRY(decode_node(row.id(1), *row.text(2)));
    if (const Node::File* file = node.file()) {
      FileRow stored{std::string(row.text(0).value_or("")), node.id, {}};
      for (const auto& [name, stream] : file->streams)
        stored.blobs.insert(stream.blob);
      files.push_back(std::move(stored));
    }
    return {};
  }));
  for (const FileRow& file : files) {
    for (const ContentId blob : file.blobs) {
      QV_TRY(database_->run(Sql::InsertBlobRef, {std::string_view(file.scope),
                                                 as_sql_integer(file.node), as_sql_integer(blob)}));
    }
  }
  QV_TRY(database_->run(Sql::UpdateFormatVersion, {kStoreFormat}));
  return transaction.commit();
}

// Works in stages: the scopes and their bases, each scope's own rows, the merged table per scope,
// the branch and snapshot records, and last the next free id. One key or record that cannot be
// read fails the whole load.
FsResult<LoadedStore> Store::load(const NodeTables& tables) {
  std::map<Scope, std::optional<Scope>> bases;
  QV_TRY(database_->run(Sql::SelectScopes, {}, [&](const Row& row) -> FsResult<void> {
    const Scope scope = QV_TRY(parse_scope_key(row.text(0).value_or("")));
    std::optional<Scope> base;
    if (const auto base_key = row.text(1))
      base = QV_TRY(parse_scope_key(*base_key));
    bases.insert_or_assign(scope, base);
    return {};
  }));

  std::map<Scope, std::vector<OwnRow>> own_rows;
  std::optional<NodeId> largest_node;
  QV_TRY(database_->run(Sql::SelectObjects, {}, [&](const Row& row) -> FsResult<void> {
    const NodeId node = row.id(1);
    std::optional<Node> value;
    if (const auto data = row.text(2))
      value = QV_TRY(decode_node(node, *data));
    const Scope scope = QV_TRY(parse_scope_key(row.text(0).value_or("")));
    // Deletion markers count as well, so the next id also lies above ids of which only a marker is
    // left.
    largest_node = std::max(largest_node.value_or(0), node);
    own_rows[scope].push_back(OwnRow{node, std::move(value)});
    return {};
  }));

  TableBuilder builder(bases, own_rows, tables);
  // The map is ordered by scope and not by base, so a scope may come before its base; build()
  // sorts that out, and a scope that is already built costs only a lookup.
  for (const auto& [scope, base] : bases)
    QV_TRY(builder.build(scope));
  std::map<Scope, NodeTable> built = builder.take();

  LoadedStore loaded;
  QV_TRY(database_->run(Sql::SelectBranches, {}, [&](const Row& row) -> FsResult<void> {
    // The row holds the bare id, so the prefix is added to reuse the key parser. The same prefix
    // ensures that branch_id() has a value here.
    const Scope scope = QV_TRY(parse_scope_key("b:" + std::string(row.text(0).value_or(""))));
    loaded.branches.push_back(QV_TRY(decode_branch(*scope.branch_id(), row.text(1).value_or(""))));
    return {};
  }));
  QV_TRY(database_->run(Sql::SelectSnapshots, {}, [&](const Row& row) -> FsResult<void> {
    const Scope scope = QV_TRY(parse_scope_key("s:" + std::string(row.text(0).value_or(""))));
    loaded.snapshots.emplace_back(*scope.snapshot_id(),
                                  QV_TRY(decode_snapshot(row.text(1).value_or(""))));
    return {};
  }));

  const std::optional<std::string> stored_next = QV_TRY(meta(kNextNodeIdKey));
  // A counter that is missing or cannot be parsed counts as 0 and leaves the decision to the
  // largest id found in the rows.
  const NodeId from_meta =
      stored_next ? qv_base::parse_unsigned_decimal<NodeId>(*stored_next).value_or(0) : 0;
  // For a largest id of 41 this gives 42. At the top of the range the addition wraps to 0, and max
  // then keeps the id itself.
  const NodeId after_largest =
      largest_node ? std::max(*largest_node, *largest_node + 1) : kRootNodeId;  // saturates
  // Taking the highest keeps new ids clear of stored nodes even when the counter lags behind:
  // counter 40 and largest node 57 give 58, provided kRootNodeId is no higher.
  loaded.next_node_id = std::max({from_meta, after_largest, kRootNodeId});

  // Only scopes with a branch or snapshot record keep their table. Others were needed at most as
  // bases while building, and their tables are dropped with built.
  auto keep_live = [&](const Scope& scope) {
    if (const auto table = built.find(scope); table != built.end())
      loaded.tables.insert_or_assign(scope, std::move(table->second));
  };
  for (const Branch& branch : loaded.branches)
    keep_live(Scope::branch(branch.id));
  for (const auto& [id, snapshot] : loaded.snapshots)
    keep_live(Scope::snapshot(id));
  return loaded;
}

// ---- Writes ----------------------------------------------------------------

FsResult<void> Store::create_branch(const Branch& branch, const std::optional<Scope>& base,
                                    NodeId next_node_id) {
  // Scope row, branch record and id counter commit together, so a failure cannot leave a branch
  // record without its scope.
  Transaction transaction = QV_TRY(txn());
  const std::string key = branch_key(branch.id);
  // Kept in a local until run() returns, because the bound value only views the text.
  const std::optional<std::string> base_key =
      base ? std::optional(base->to_string()) : std::nullopt;
  QV_TRY(database_->run(Sql::UpsertScope,
                        {std::string_view(key),
                         base_key ? SqlValue(std::string_view(*base_key)) : SqlValue(nullptr)}));
  QV_TRY(write_branches(std::span(&branch, 1)));
  QV_TRY(set_next_node_id(next_node_id));
  return transaction.commit();
}

FsResult<void> Store::bootstrap(std::string_view fingerprint, const Branch& default_branch,
                                std::span<const NodeTables::Change> nodes, NodeId next_node_id) {
  Transaction transaction = QV_TRY(txn());
  QV_TRY(set_meta(kFormatKey, kStoreFormat));
  QV_TRY(set_meta(kFingerprintKey, fingerprint));
  const std::string key = branch_key(default_branch.id);
  // The default branch has no base, so its own rows must hold every node it needs.
  QV_TRY(database_->run(Sql::UpsertScope, {std::string_view(key), SqlValue(nullptr)}));
  QV_TRY(write_objects(nodes, {}));
  QV_TRY(write_branches(std::span(&default_branch, 1)));
  QV_TRY(set_next_node_id(next_node_id));
  return transaction.commit();
}

// Works in two passes: first it writes all rows and collects the blobs that lost a reference, then
// it marks as garbage those that no row refers to any more. Rows and marks must change together,
// so call it inside a transaction.
FsResult<void> Store::write_objects(std::span<const NodeTables::Change> changes,
                                    std::span<const ReleasedBlob> released) {
  // Blobs that may have lost their last reference, with the branch whose
  // change let them go.
  std::vector<std::pair<std::string, ContentId>> candidates;
  candidates.reserve(released.size());
  for (const auto& [branch, blob] : released)
    candidates.emplace_back(branch_key(branch), blob);

  for (const NodeTables::Change& change : changes) {
    const std::string key = branch_key(change.branch);
    const Node* node = change.node ? &*change.node : nullptr;
    for (const ContentId replaced : QV_TRY(write_object(key, change.id, node)))
      candidates.emplace_back(key, replaced);
  }

  // Only now, with every change of the batch written, can a blob that moved
  // to another node be told from one nobody holds.
  for (const auto& [key, blob] : candidates) {
    // If a batch moves blob 9 from node 5 to node 6, node 5's old row makes it a candidate, but
    // node 6's new row still refers to it and no mark is written.
    const std::vector<ContentId> single{blob};
    if (!QV_TRY(unreferenced(single)).empty())
      QV_TRY(database_->run(Sql::InsertGarbage, {std::string_view(key), as_sql_integer(blob)}));
  }
  return {};
}

// Replaces one node's row in one scope along with its blob references, and returns the blobs that
// the old row referred to. A null node leaves a row without data, the marker that hides the base's
// node. The returned blobs may still be in use, even by the new row, so the caller must check them
// with unreferenced() before treating them as garbage.
FsResult<std::vector<ContentId>> Store::write_object(std::string_view scope_key, NodeId id,
                                                     const Node* node) {
  const std::int64_t row_node = as_sql_integer(id);
  std::optional<std::string> data;
  if (node != nullptr)
    data = QV_TRY(encode_node(*node));
  QV_TRY(database_->run(
      Sql::UpsertObject,
      {scope_key, row_node, data ? SqlValue(std::string_view(*data)) : SqlValue(nullptr)}));
  std::vector<ContentId> replaced;
  // Has to run before the delete below, which removes the only rows that tell what the node
  // referred to.
  QV_TRY(database_->run(Sql::SelectNodeBlobs, {scope_key, row_node},
                        [&](const Row& row) -> FsResult<void> {
                          replaced.push_back(row.id(0));
                          return {};
                        }));
  QV_TRY(database_->run(Sql::DeleteNodeBlobs, {scope_key, row_node}));
  // Only files hold blobs; after the delete above, a directory, link or marker is left with no
  // reference rows.
  if (const Node::File* file = node != nullptr ? node->file() : nullptr) {
    for (const auto& [name, stream] : file->streams) {
      QV_TRY(
          database_->run(Sql::InsertBlobRef, {scope_key, row_node, as_sql_integer(stream.blob)}));
    }
  }
  return replaced;
}

// If one record cannot be encoded, the branches before it are already written, so the caller's
// transaction has to undo them.
FsResult<void> Store::write_branches(std::span<const Branch> branches) {
  for (const Branch& branch : branches) {
    const std::string record = QV_TRY(encode_branch(branch));
    const std::string id = branch.id.to_string();
    QV_TRY(database_->run(Sql::UpsertBranch, {std::string_view(id), std::string_view(record)}));
  }
  return {};
}

FsResult<std::vector<ContentId>> Store::blobs_of_scope(std::string_view scope_key) {
  std::vector<ContentId> blobs;
  QV_TRY(database_->run(Sql::SelectScopeBlobs, {scope_key}, [&](const Row& row) -> FsResult<void> {
    blobs.push_back(row.id(0));
    return {};
  }));
  return blobs;
}

// Only the blob is bound and no scope, so the question covers the rows of all scopes as they stand
// now. Call it after the rows have changed. An id given twice is tested twice and can come back
// twice.
FsResult<std::vector<ContentId>> Store::unreferenced(std::span<const ContentId> blobs) {
  std::vector<ContentId> free;
  for (const ContentId blob : blobs) {
    bool referenced = false;
    QV_TRY(database_->run(Sql::BlobReferenced, {as_sql_integer(blob)},
                          [&](const Row& row) -> FsResult<void> {
                            referenced = row.id(0) != 0;
                            return {};
                          }));
    if (!referenced)
      free.push_back(blob);
  }
  return free;
}

FsResult<std::set<ContentId>> Store::referenced_blobs() {
  std::set<ContentId> blobs;
  QV_TRY(database_->run(Sql::SelectReferencedBlobs, {}, [&](const Row& row) -> FsResult<void> {
    blobs.insert(row.id(0));
    return {};
  }));
  return blobs;
}

// ---- Snapshots and removals --------------------------------------------------

FsResult<std::optional<std::string>> Store::base_of(std::string_view scope_key) {
  std::optional<std::string> base;
  QV_TRY(database_->run(Sql::SelectScopeBase, {scope_key}, [&](const Row& row) -> FsResult<void> {
    // A scope without a row and a scope whose base is NULL both end as nullopt.
    if (const auto text = row.text(0))
      base = std::string(*text);
    return {};
  }));
  return base;
}

// Turns the branch's rows into the snapshot without encoding them again: the snapshot takes over
// the branch's base and rows, and the branch becomes an empty scope over the snapshot. A branch
// over B thus becomes branch over snapshot over B. A stop halfway would leave the rows split
// between the scopes, so it needs the caller's transaction.
FsResult<void> Store::freeze_branch(BranchId branch, const SnapshotId& snapshot,
                                    const Snapshot& record,
                                    std::span<const NodeTables::PrivateCopy> private_copies) {
  const std::string branch_scope = branch_key(branch);
  const std::string snapshot_scope = Scope::snapshot(snapshot).to_string();
  const std::string_view branch_key_view(branch_scope);
  const std::string_view snapshot_key_view(snapshot_scope);
  // Must be read before RebaseScope; afterwards the branch's base is the snapshot, which would
  // then become its own base.
  const std::optional<std::string> base = QV_TRY(base_of(branch_scope));
  QV_TRY(database_->run(
      Sql::InsertScope,
      {snapshot_key_view, base ? SqlValue(std::string_view(*base)) : SqlValue(nullptr)}));
  QV_TRY(database_->run(Sql::MoveObjects, {snapshot_key_view, branch_key_view}));
  QV_TRY(database_->run(Sql::MoveBlobRefs, {snapshot_key_view, branch_key_view}));
  QV_TRY(database_->run(Sql::RebaseScope, {branch_key_view, snapshot_key_view}));
  // The blobs these rows stop naming are still named by the branch's row
  // (the blob being written) or were never stored (the clone is new): none
  // of them can have become garbage.
  for (const NodeTables::PrivateCopy& copy : private_copies) {
    // After the move the branch has no rows of its own. This one hides the snapshot's row for the
    // same id, which the next call rewrites with the snapshot's version.
    QV_TRY(write_object(branch_key_view, copy.id, &copy.branch_node));
    QV_TRY(write_object(snapshot_key_view, copy.id, &copy.snapshot_node));
  }
  const std::string encoded = QV_TRY(encode_snapshot(record));
  const std::string id = snapshot.to_string();
  return database_->run(Sql::UpsertSnapshot, {std::string_view(id), std::string_view(encoded)});
}

// Deletes the branch's rows and returns the blobs that nothing refers to any more. Candidates are
// the blobs of its rows and those marked as garbage under its key. Nothing is folded as in
// remove_snapshot, so no other scope may have this branch as its base.
FsResult<std::vector<ContentId>> Store::remove_branch(BranchId branch) {
  const std::string scope = branch_key(branch);
  const std::string_view key(scope);
  std::vector<ContentId> blobs = QV_TRY(blobs_of_scope(key));
  QV_TRY(database_->run(Sql::SelectScopeGarbage, {key}, [&](const Row& row) -> FsResult<void> {
    blobs.push_back(row.id(0));
    return {};
  }));
  for (const Sql sql : {Sql::DeleteScopeGarbage, Sql::DeleteScopeBlobRefs, Sql::DeleteScopeObjects,
                        Sql::DeleteScope})
    QV_TRY(database_->run(sql, {key}));
  const std::string id = branch.to_string();
  QV_TRY(database_->run(Sql::DeleteBranch, {std::string_view(id)}));
  // Has to follow the deletes, since until then the branch's own references would make its blobs
  // count as in use.
  return unreferenced(blobs);
}

// Removes a snapshot without changing what the scopes above it see: each takes over the rows it
// lacks and moves to the snapshot's own base. With a branch over S over B, removing S leaves the
// branch over B, and a node stored only in S now has a row in the branch.
FsResult<std::vector<ContentId>> Store::remove_snapshot(const SnapshotId& snapshot) {
  const std::string scope = Scope::snapshot(snapshot).to_string();
  const std::string_view key(scope);
  const std::vector<ContentId> blobs = QV_TRY(blobs_of_scope(key));
  const std::optional<std::string> base = QV_TRY(base_of(key));
  // Collected before the loop, because the loop changes the bases by which these scopes are found.
  std::vector<std::string> dependents;
  QV_TRY(database_->run(Sql::SelectDependentScopes, {key}, [&](const Row& row) -> FsResult<void> {
    dependents.emplace_back(row.text(0).value_or(""));
    return {};
  }));
  for (const std::string& dependent : dependents) {
    const std::string_view dependent_key(dependent);
    // References first: they skip the nodes the dependent has rows for, which
    // the folded objects would otherwise hide.
    QV_TRY(database_->run(Sql::FoldBlobRefs, {dependent_key, key}));
    QV_TRY(database_->run(Sql::FoldObjects, {dependent_key, key}));
    // The new base is bound first and the scope second, the reverse of the order for RebaseScope.
    QV_TRY(database_->run(
        Sql::SetScopeBase,
        {base ? SqlValue(std::string_view(*base)) : SqlValue(nullptr), dependent_key}));
  }
  // Safe only once every dependent has its copies. Garbage rows are not touched as in
  // remove_branch, because write_objects files them under branch keys.
  for (const Sql sql : {Sql::DeleteScopeBlobRefs, Sql::DeleteScopeObjects, Sql::DeleteScope})
    QV_TRY(database_->run(sql, {key}));
  const std::string id = snapshot.to_string();
  QV_TRY(database_->run(Sql::DeleteSnapshot, {std::string_view(id)}));
  // A blob folded into a dependent has a reference there by now, so it is not returned.
  return unreferenced(blobs);
}

}  // namespace quorvelfs_core::persist
