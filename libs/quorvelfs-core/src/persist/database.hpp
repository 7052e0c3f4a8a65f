#pragma once
// The store's one SQLite connection and every statement it runs.
//
// Statement texts are declared once, in the table of database.cpp, and run
// only with bound values, so nothing read from a node, a branch or the
// database itself ever becomes part of a statement's text. The statements
// run once per node or blob of a commit are prepared once per connection
// and kept; the rest are prepared per run.
//
// Not synchronised: the connection is opened without SQLite's own mutex and
// its owner serialises every use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "quorvelfs_core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvelfs_core::persist {

enum class Sql : std::uint8_t {
  JournalModeWal,
  SynchronousFull,
  SelectMeta,
  UpsertMeta,
  UpdateFormatVersion,
  UpsertNextNodeId,
  Begin,
  Commit,
  Rollback,
  DeleteGarbage,
  DeleteOrphanObjects,
  DeleteOrphanBlobRefs,
  SelectScopes,
  SelectObjects,
  SelectBranches,
  SelectSnapshots,
  SelectStoredObjects,
  UpsertObject,
  SelectNodeBlobs,
  DeleteNodeBlobs,
  InsertBlobRef,
  BlobReferenced,
  InsertGarbage,
  SelectScopeBlobs,
  UpsertBranch,
  UpsertScope,
  SelectReferencedBlobs,
  SelectScopeBase,
  InsertScope,
  MoveObjects,
  MoveBlobRefs,
  RebaseScope,
  UpsertSnapshot,
  SelectDependentScopes,
  FoldBlobRefs,
  FoldObjects,
  SetScopeBase,
  DeleteSnapshot,
  SelectScopeGarbage,
  DeleteScopeGarbage,
  DeleteScopeBlobRefs,
  DeleteScopeObjects,
  DeleteScope,
  DeleteBranch,
};
inline constexpr std::size_t kSqlCount = static_cast<std::size_t>(Sql::DeleteBranch) + 1;

// The statement's text, for messages and tests.
[[nodiscard]] std::string_view sql_text(Sql sql);

// The schema every open runs, one line per line of the batch.
[[nodiscard]] std::string_view schema_batch();

// A value bound to a statement's next parameter: NULL, text, or a 64-bit
// integer (node and blob ids are stored as their bit pattern).
using SqlValue = std::variant<std::nullptr_t, std::string_view, std::int64_t>;

[[nodiscard]] inline std::int64_t as_sql_integer(std::uint64_t id) {
  return static_cast<std::int64_t>(id);
}

// One result row, valid while the row callback runs.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  // None for NULL.
  [[nodiscard]] std::optional<std::string_view> text(int column) const;
  [[nodiscard]] std::uint64_t id(int column) const;

 private:
  sqlite3_stmt* statement_;
};

using RowVisitor = std::function<FsResult<void>(const Row&)>;

class Database {
 public:
  // Opens (creating when missing) the database file for reading and
  // writing, with URI names allowed and without SQLite's connection mutex.
  static FsResult<Database> open(const std::filesystem::path& file);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs `sql` once with `values` bound in order, handing each row to
  // `visit`; the first error of SQLite or of `visit` ends the run.
  FsResult<void> run(Sql sql, std::initializer_list<SqlValue> values = {},
                     const RowVisitor& visit = {});
  // Whether `sql` gave at least one row.
  FsResult<bool> returns_row(Sql sql);
  // Runs several statements given as one text, none with values.
  FsResult<void> run_batch(std::string_view statements);

 private:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvelfs_core::persist
