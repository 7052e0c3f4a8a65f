#include "persist/database.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "quorvelfs_core/persist/errors.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::persist {
namespace {

// Prepared once per connection: the statements a commit runs per node or blob.
enum class Preparation : std::uint8_t { PerRun, Kept };

struct Statement {
  Sql sql;
  std::string_view text;
  Preparation preparation = Preparation::PerRun;
};

// The order must match Sql, since lookups go by position. The two fold statements merge scope ?2
// into ?1, whose own rows win: if both hold node 7, ?1 keeps its data and its blob references.
// FoldBlobRefs must run before FoldObjects, because it skips nodes that ?1 already has in objects;
// after FoldObjects that would be every node of ?2, and no reference would be copied.
constexpr std::array<Statement, kSqlCount> kStatements = {{
    {Sql::JournalModeWal, "PRAGMA journal_mode=WAL"},
    {Sql::SynchronousFull, "PRAGMA synchronous=FULL"},
    {Sql::SelectMeta, "SELECT value FROM meta WHERE key = ?1"},
    {Sql::UpsertMeta,
     "INSERT INTO meta(key, value) VALUES (?1, ?2)\n"
     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"},
    {Sql::UpdateFormatVersion, "UPDATE meta SET value = ?1 WHERE key = 'format_version'"},
    {Sql::UpsertNextNodeId,
     "INSERT INTO meta(key, value) VALUES ('next_node_id', ?1)\n"
     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"},
    {Sql::Begin, "BEGIN DEFERRED"},
    {Sql::Commit, "COMMIT"},
    {Sql::Rollback, "ROLLBACK"},
    {Sql::DeleteGarbage, "DELETE FROM garbage"},
    {Sql::DeleteOrphanObjects, "DELETE FROM objects WHERE scope NOT IN (SELECT scope FROM scopes)"},
    {Sql::DeleteOrphanBlobRefs,
     "DELETE FROM blob_refs WHERE scope NOT IN (SELECT scope FROM scopes)"},
    {Sql::SelectScopes, "SELECT scope, base FROM scopes"},
    {Sql::SelectObjects, "SELECT scope, node, data FROM objects"},
    {Sql::SelectBranches, "SELECT id, record FROM branches"},
    {Sql::SelectSnapshots, "SELECT id, record FROM snapshots"},
    {Sql::SelectStoredObjects, "SELECT scope, node, data FROM objects WHERE data IS NOT NULL"},
    {Sql::UpsertObject,
     "INSERT INTO objects(scope, node, data) VALUES (?1, ?2, ?3)\n"
     "ON CONFLICT(scope, node) DO UPDATE SET data = excluded.data",
     Preparation::Kept},
    {Sql::SelectNodeBlobs, "SELECT blob FROM blob_refs WHERE scope = ?1 AND node = ?2",
     Preparation::Kept},
    {Sql::DeleteNodeBlobs, "DELETE FROM blob_refs WHERE scope = ?1 AND node = ?2",
     Preparation::Kept},
    {Sql::InsertBlobRef, "INSERT OR IGNORE INTO blob_refs(scope, node, blob) VALUES (?1, ?2, ?3)",
     Preparation::Kept},
    {Sql::BlobReferenced, "SELECT EXISTS(SELECT 1 FROM blob_refs WHERE blob = ?1)",
     Preparation::Kept},
    {Sql::InsertGarbage, "INSERT OR IGNORE INTO garbage(scope, blob) VALUES (?1, ?2)",
     Preparation::Kept},
    {Sql::SelectScopeBlobs, "SELECT DISTINCT blob FROM blob_refs WHERE scope = ?1"},
    {Sql::UpsertBranch, "INSERT OR REPLACE INTO branches(id, record) VALUES (?1, ?2)",
     Preparation::Kept},
    {Sql::UpsertScope, "INSERT OR REPLACE INTO scopes(scope, base) VALUES (?1, ?2)"},
    {Sql::SelectReferencedBlobs, "SELECT DISTINCT blob FROM blob_refs"},
    {Sql::SelectScopeBase, "SELECT base FROM scopes WHERE scope = ?1"},
    {Sql::InsertScope, "INSERT INTO scopes(scope, base) VALUES (?1, ?2)"},
    {Sql::MoveObjects, "UPDATE objects SET scope = ?1 WHERE scope = ?2"},
    {Sql::MoveBlobRefs, "UPDATE blob_refs SET scope = ?1 WHERE scope = ?2"},
    {Sql::RebaseScope,
     "INSERT INTO scopes(scope, base) VALUES (?1, ?2)\n"
     "ON CONFLICT(scope) DO UPDATE SET base = excluded.base"},
    {Sql::UpsertSnapshot, "INSERT OR REPLACE INTO snapshots(id, record) VALUES (?1, ?2)"},
    {Sql::SelectDependentScopes, "SELECT scope FROM scopes WHERE base = ?1"},
    {Sql::FoldBlobRefs,
     "INSERT OR IGNORE INTO blob_refs(scope, node, blob)\n"
     "SELECT ?1, node, blob FROM blob_refs WHERE scope = ?2\n"
     "AND node NOT IN (SELECT node FROM objects WHERE scope = ?1)"},
    {Sql::FoldObjects,
     "INSERT OR IGNORE INTO objects(scope, node, data)\n"
     "SELECT ?1, node, data FROM objects WHERE scope = ?2"},
    {Sql::SetScopeBase, "UPDATE scopes SET base = ?1 WHERE scope = ?2"},
    {Sql::DeleteSnapshot, "DELETE FROM snapshots WHERE id = ?1"},
    {Sql::SelectScopeGarbage, "SELECT blob FROM garbage WHERE scope = ?1"},
    {Sql::DeleteScopeGarbage, "DELETE FROM garbage WHERE scope = ?1"},
    {Sql::DeleteScopeBlobRefs, "DELETE FROM blob_refs WHERE scope = ?1"},
    {Sql::DeleteScopeObjects, "DELETE FROM objects WHERE scope = ?1"},
    {Sql::DeleteScope, "DELETE FROM scopes WHERE scope = ?1"},
    {Sql::DeleteBranch, "DELETE FROM branches WHERE id = ?1"},
}};

// Checks at compile time that each entry sits at its enumerator's value, as UpsertMeta does at 3.
// A forgotten entry also fails: the array's last element is then zeroed, and its sql of 0 does not
// match its index.
constexpr bool table_follows_enum() {
  for (std::size_t i = 0; i < kStatements.size(); ++i) {
    if (static_cast<std::size_t>(kStatements[i].sql) != i)
      return false;
  }
  return true;
}
static_assert(table_follows_enum(), "kStatements lists every Sql in declaration order");

// IF NOT EXISTS makes the batch repeatable, but it leaves existing tables as they are, so editing
// a column here does not change a database already created. The index serves BlobReferenced, which
// searches by blob alone, while the primary key starts with scope. Only objects.data and
// scopes.base are meant to hold NULL.
constexpr std::string_view kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS scopes (scope TEXT PRIMARY KEY, base TEXT);\n"
    "CREATE TABLE IF NOT EXISTS objects (\n"
    "scope TEXT NOT NULL, node INTEGER NOT NULL, data TEXT,\n"
    "PRIMARY KEY (scope, node));\n"
    "CREATE TABLE IF NOT EXISTS branches (id TEXT PRIMARY KEY, record TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS snapshots (id TEXT PRIMARY KEY, record TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS blob_refs (\n"
    "scope TEXT NOT NULL, node INTEGER NOT NULL, blob INTEGER NOT NULL,\n"
    "PRIMARY KEY (scope, node, blob));\n"
    "CREATE INDEX IF NOT EXISTS blob_refs_by_blob ON blob_refs(blob);\n"
    "CREATE TABLE IF NOT EXISTS garbage (\n"
    "scope TEXT NOT NULL, blob INTEGER NOT NULL, PRIMARY KEY (scope, blob));\n";

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using OwnedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Leaves a kept statement ready for its next run, whatever this one did.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() {
    // Reset comes first: a statement stopped partway refuses new bindings and can hold its read
    // transaction open. The result is ignored because step_all has already reported any error of
    // the run. Clearing then frees the bound text and keeps old values out of the next run.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  // Not owned; Impl::kept finalises it.
  sqlite3_stmt* statement_;
};

}  // namespace

std::string_view sql_text(Sql sql) {
  return kStatements[static_cast<std::size_t>(sql)].text;
}

std::string_view schema_batch() {
  return kSchemaBatch;
}

// The view points into SQLite's memory and ends with the row, so a visitor copies what it wants to
// keep. The type is read before the text because a conversion may change it, and the size after
// the text because it then counts the UTF-8 bytes.
std::optional<std::string_view> Row::text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
    return std::nullopt;
  const auto* bytes = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// Reverses as_sql_integer: the largest 64-bit id is stored as -1 and comes back unchanged. NULL
// reads as 0.
std::uint64_t Row::id(int column) const {
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement_, column));
}

struct Database::Impl {
  std::unique_ptr<sqlite3, ConnectionCloser> connection;
  // Declared after the connection, so they are finalised before it closes.
  std::array<OwnedStatement, kSqlCount> kept;

  [[nodiscard]] FsError error() const { return db_err(sqlite3_errmsg(connection.get())); }

  // Compiles only the first statement in `text`, which is why run_batch goes through sqlite3_exec
  // instead.
  FsResult<OwnedStatement> prepare(std::string_view text) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection.get(), text.data(), static_cast<int>(text.size()), &statement,
                           nullptr) != SQLITE_OK) {
      return std::unexpected(error());
    }
    return OwnedStatement(statement);
  }

  // SQLite numbers parameters from 1, so the first value becomes ?1. A parameter left without a
  // value is NULL, and a value too many is an error.
  FsResult<void> bind(sqlite3_stmt* statement, std::initializer_list<SqlValue> values) const {
    int index = 1;
    for (const SqlValue& value : values) {
      int status = SQLITE_OK;
      if (const auto* text = std::get_if<std::string_view>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view need not outlive this
        // call.
        status = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
      } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        status = sqlite3_bind_int64(statement, index, *integer);
      } else {
        status = sqlite3_bind_null(statement, index);
      }
      if (status != SQLITE_OK)
        return std::unexpected(error());
      ++index;
    }
    return {};
  }

  FsResult<void> step_all(sqlite3_stmt* statement, const RowVisitor& visit) const {
    for (;;) {
      const int status = sqlite3_step(statement);
      if (status == SQLITE_DONE)
        return {};
      if (status != SQLITE_ROW)
        return std::unexpected(error());
      if (visit)
        QV_TRY(visit(Row(statement)));
    }
  }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete Impl.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

FsResult<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int status = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  auto impl = std::make_unique<Impl>();
  // SQLite usually hands back a connection even when opening fails, and it must still be closed.
  // It also holds the error message, read below; a null one means there was no memory for it, so
  // the text comes from the status code alone.
  impl->connection.reset(raw);  // closed on failure too
  if (status != SQLITE_OK) {
    if (raw == nullptr)
      return std::unexpected(db_err(sqlite3_errstr(status)));
    return std::unexpected(impl->error());
  }
  return Database(std::move(impl));
}

FsResult<void> Database::run(Sql sql, std::initializer_list<SqlValue> values,
                             const RowVisitor& visit) {
  const Statement& entry = kStatements[static_cast<std::size_t>(sql)];
  if (entry.preparation == Preparation::PerRun) {
    // Local to this run, so it is finalised on every way out, including a failed bind.
    const OwnedStatement statement = QV_TRY(impl_->prepare(entry.text));
    QV_TRY(impl_->bind(statement.get(), values));
    return impl_->step_all(statement.get(), visit);
  }
  // Compiled on first use and not in open(), since the tables it names must exist by then. If
  // compiling fails the slot stays empty and the next run tries again.
  OwnedStatement& kept = impl_->kept[static_cast<std::size_t>(sql)];
  if (!kept)
    kept = QV_TRY(impl_->prepare(entry.text));
  // Stands before the bind so that a failed bind is cleaned up too. A visitor must not run the
  // same kept statement again: the inner run would find it still stepping and would reset it under
  // the outer one.
  const ResetOnExit reset(kept.get());
  QV_TRY(impl_->bind(kept.get(), values));
  return impl_->step_all(kept.get(), visit);
}

// Passes no values, so it suits statements without parameters. It reads through all rows and does
// not stop at the first.
FsResult<bool> Database::returns_row(Sql sql) {
  bool any = false;
  QV_TRY(run(sql, {}, [&](const Row&) -> FsResult<void> {
    any = true;
    return {};
  }));
  return any;
}

FsResult<void> Database::run_batch(std::string_view statements) {
  // sqlite3_exec needs a terminated string, which a view does not promise. It stops at the first
  // failing statement, and outside a transaction the earlier ones stay in effect.
  const std::string text(statements);
  if (sqlite3_exec(impl_->connection.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(impl_->error());
  return {};
}

}  // namespace quorvelfs_core::persist
