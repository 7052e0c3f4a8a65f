/*
 * Exercises the SQLite metadata store through its own calls while the sqlite3 tool reads, and
 * often rewrites, the database from outside. The usual path is to bootstrap a store with the
 * default branch in a scratch directory, commit node changes or edit rows by SQL, then open the
 * directory again, tidy it and load it into node tables. Expected rows are compared as the tool's
 * printed text, with columns parted by "|" and a newline after each row. An open store keeps its
 * directory locked, so a case that reopens one first lets the earlier Store go, mostly by closing
 * a block.
 */
#include "quorvelfs_core/persist/store.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "quorvelfs_core/persist/records.hpp"
#include "qv_testkit/forked_child.hpp"
#include "store_test_support.hpp"

namespace quorvelfs_core::persist {
namespace {

using testing::commit_objects;
using testing::dir_node;
using testing::error_text;
using testing::file_node;
using testing::kFingerprint;
using testing::kMain;
using testing::kMainKey;
using testing::new_store_with_default_branch;
using testing::open_store;
using testing::sqlite;

// Serves as the id of the frozen snapshot and, in the branch-creation case, as a base for which
// the database has no snapshot row.
const SnapshotId kSnapshot = SnapshotId::from_parts(0x10, 0x20);

// Scope keys put a prefix before the id text, "s:" here and "b:" for branches. The same string is
// the primary key in `scopes` and the value another scope carries as its base.
std::string snapshot_key() {
  return "s:" + kSnapshot.to_string();
}

// What snapshot creation does to the store: the branch's own rows move to
// a new snapshot scope, on which the branch is then based.
void freeze_main_into_snapshot(const std::filesystem::path& directory) {
  Snapshot snapshot;
  snapshot.root = kRootNodeId;
  const std::string key = snapshot_key();
  // One transaction moves node rows and blob references together, so the snapshot's blobs stay
  // counted as held. Afterwards the branch has no rows of its own and sees every node through its
  // base. The new scope gets a NULL base, so this fits only a default branch that had no base
  // before.
  sqlite(directory,
         "BEGIN;"
         "INSERT INTO snapshots(id, record) VALUES ('" +
             kSnapshot.to_string() + "', '" + encode_snapshot(snapshot).value() +
             "');"
             "INSERT INTO scopes(scope, base) VALUES ('" +
             key +
             "', NULL);"
             "UPDATE objects SET scope = '" +
             key + "' WHERE scope = '" + std::string(kMainKey) +
             "';"
             "UPDATE blob_refs SET scope = '" +
             key + "' WHERE scope = '" + std::string(kMainKey) +
             "';"
             "UPDATE scopes SET base = '" +
             key + "' WHERE scope = '" + std::string(kMainKey) + "'; COMMIT;");
}

// Reopens the directory as the engine's open does for an existing store.
FsResult<LoadedStore> reopen_and_load(const std::filesystem::path& directory,
                                      const NodeTables& tables) {
  auto opened = QV_TRY(Store::open(directory, kFingerprint));
  // EXPECT rather than ASSERT, because an ASSERT needs a function that returns void.
  EXPECT_FALSE(opened.created);
  // Tidying comes before the load, so the returned tables show only what survived it. The store
  // closes when this function returns, and later checks use the loaded result or the tool.
  QV_TRY(opened.store.tidy_on_open());
  return opened.store.load(tables);
}

TEST(Store, ANewStoreHoldsTheSchemaFormatAndFingerprint) {
  qv_testkit::TempDir temp;
  // Neither "a" nor "b" exists yet, so the open has to create missing parent directories as well.
  const auto directory = temp.path() / "a" / "b";
  auto opened = Store::open(directory, kFingerprint);
  ASSERT_TRUE(opened) << error_text(opened.error());
  EXPECT_TRUE(opened->created);
  EXPECT_TRUE(std::filesystem::exists(directory / "store.lock"));

  // SQLite keeps the text of each CREATE statement as it was written, so even a moved line break
  // in the store's schema fails this comparison.
  EXPECT_EQ(sqlite(directory, ".schema"),
            "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
            "CREATE TABLE scopes (scope TEXT PRIMARY KEY, base TEXT);\n"
            "CREATE TABLE objects (\n"
            "scope TEXT NOT NULL, node INTEGER NOT NULL, data TEXT,\n"
            "PRIMARY KEY (scope, node));\n"
            "CREATE TABLE branches (id TEXT PRIMARY KEY, record TEXT NOT NULL);\n"
            "CREATE TABLE snapshots (id TEXT PRIMARY KEY, record TEXT NOT NULL);\n"
            "CREATE TABLE blob_refs (\n"
            "scope TEXT NOT NULL, node INTEGER NOT NULL, blob INTEGER NOT NULL,\n"
            "PRIMARY KEY (scope, node, blob));\n"
            "CREATE INDEX blob_refs_by_blob ON blob_refs(blob);\n"
            "CREATE TABLE garbage (\n"
            "scope TEXT NOT NULL, blob INTEGER NOT NULL, PRIMARY KEY (scope, blob));\n");
  // WAL mode is recorded in the database file itself, which is why a separate connection made by
  // the tool can see it.
  EXPECT_EQ(sqlite(directory, "PRAGMA journal_mode"), "wal\n");
  // Nothing is written until the store is made whole, so a store left
  // before that is new again on the next open.
  EXPECT_EQ(sqlite(directory, "SELECT count(*) FROM meta"), "0\n");
  opened = std::unexpected(FsErrorKind::NotFound);  // lets the directory go
  auto again = Store::open(directory, kFingerprint);
  ASSERT_TRUE(again) << error_text(again.error());
  EXPECT_TRUE(again->created);

  Branch main;
  main.root = kRootNodeId;
  // The root is written as an ordinary change in the default branch. It takes id 3, so 4 is handed
  // over as the next free one.
  const std::vector<NodeTables::Change> root{{kMain, 3, dir_node(3)}};
  ASSERT_TRUE(again->store.bootstrap(kFingerprint, main, root, 4));
  EXPECT_EQ(sqlite(directory, "SELECT key, value FROM meta ORDER BY key"),
            "fingerprint|" + std::string(kFingerprint) + "\nformat_version|2\nnext_node_id|4\n");
  // The tool prints NULL as empty text, so the query asks for `IS NULL` and gets an unmistakable
  // 1.
  EXPECT_EQ(sqlite(directory, "SELECT scope, base IS NULL FROM scopes"),
            std::string(kMainKey) + "|1\n");
  EXPECT_EQ(sqlite(directory, "SELECT scope, node FROM objects"), std::string(kMainKey) + "|3\n");
  EXPECT_EQ(sqlite(directory, "SELECT id FROM branches"), "0000000000000000\n");
}

TEST(Store, ASecondProcessIsRefusedWhileTheFirstHoldsTheDirectory) {
  qv_testkit::TempDir temp;
  const auto directory = temp.path() / "store";
  // Optional so that the test can end the child halfway through, while the test itself goes on.
  std::optional<qv_testkit::ForkedChild> holder;
  holder.emplace([&] {
    static std::optional<Store> held;  // lives as long as the child
    auto opened = Store::open(directory, kFingerprint);
    if (opened)
      held.emplace(std::move(opened->store));
    return held.has_value();
  });
  // If the child had failed to open the store, the directory would be free and the refusal below
  // would fail for a misleading reason.
  ASSERT_TRUE(holder->setup_succeeded());

  const auto refused = Store::open(directory, kFingerprint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()),
            "QuorvelFS store " + directory.string() +
                " is owned by another process: lock acquisition failed because the operation "
                "would block");
  // The readable message must not cost the caller the error number, so both are checked on the
  // same error.
  EXPECT_EQ(refused.error().os_error()->code, EWOULDBLOCK);

  // The claim on the directory has to end with the process that holds it; the same directory must
  // then open without any repair.
  holder.reset();
  const auto reopened = Store::open(directory, kFingerprint);
  ASSERT_TRUE(reopened) << error_text(reopened.error());
}

// The version is matched as exact text. "01" and "2 " would read as 1 and 2 if parsed as numbers,
// yet both must be refused.
TEST(Store, OnlyFormatTwoOpensAndFormatOneIsUpgradedInPlace) {
  const struct {
    std::string stored;
    bool opens;
  } cases[] = {{"1", true}, {"2", true}, {"3", false}, {"01", false}, {"2 ", false}};
  for (const auto& [stored, opens] : cases) {
    qv_testkit::TempDir temp;
    const auto directory = temp.path();
    {
      Store store = new_store_with_default_branch(directory);
      // Blob 10 appears in two streams of node 4, but the key of `blob_refs` is scope, node and
      // blob. A rebuild must therefore give two rows, for 10 and 11, not three. Node 5 is a
      // directory and adds none.
      ASSERT_TRUE(commit_objects(store, {{kMain, 4, file_node(4, {{"", 10}, {"x", 10}, {"y", 11}})},
                                         {kMain, 5, dir_node(5)}}));
    }
    // A format-1 store kept no blob references.
    sqlite(directory, "DELETE FROM blob_refs; UPDATE meta SET value = '" + stored +
                          "' WHERE key = 'format_version'");

    const auto opened = Store::open(directory, kFingerprint);
    if (!opens) {
      ASSERT_FALSE(opened) << stored;
      EXPECT_EQ(error_text(opened.error()),
                "QuorvelFS store format " + stored + " is not supported (expected 2)");
      // A refused store must keep its version as found, so that a refusal changes nothing for a
      // program that does know that format.
      EXPECT_EQ(sqlite(directory, "SELECT value FROM meta WHERE key = 'format_version'"),
                stored + "\n");
      continue;
    }
    ASSERT_TRUE(opened) << stored << ": " << error_text(opened.error());
    EXPECT_EQ(sqlite(directory, "SELECT value FROM meta WHERE key = 'format_version'"), "2\n");
    // Only the upgrade from format 1 rebuilds the references. A format-2 store whose rows were
    // deleted opens with the table still empty, since its references are taken as they stand.
    EXPECT_EQ(
        sqlite(directory, "SELECT scope, node, blob FROM blob_refs ORDER BY blob"),
        stored == "1" ? std::string(kMainKey) + "|4|10\n" + std::string(kMainKey) + "|4|11\n" : "")
        << stored;
  }
}

TEST(Store, AnotherFingerprintIsRefusedAfterTheUpgrade) {
  qv_testkit::TempDir temp;
  { (void)new_store_with_default_branch(temp.path()); }
  sqlite(temp.path(), "UPDATE meta SET value = '1' WHERE key = 'format_version'");
  const auto other = Store::open(temp.path(), "case=InsensitivePreserving;lower=None;visible=None");
  ASSERT_FALSE(other);
  EXPECT_EQ(error_text(other.error()),
            "QuorvelFS store was created with configuration \"" + std::string(kFingerprint) +
                "\", not \"case=InsensitivePreserving;lower=None;visible=None\"; refusing to "
                "reinterpret it");
  // The open was refused, yet the version now reads 2: the upgrade is kept even when the
  // fingerprint check after it fails.
  EXPECT_EQ(sqlite(temp.path(), "SELECT value FROM meta WHERE key = 'format_version'"), "2\n");

  // A store with other `meta` rows but no fingerprint must not pass for a new one; the missing
  // value is reported as an empty configuration.
  sqlite(temp.path(), "DELETE FROM meta WHERE key = 'fingerprint'");
  const auto missing = Store::open(temp.path(), kFingerprint);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()),
            "QuorvelFS store was created with configuration \"\", not \"" +
                std::string(kFingerprint) + "\"; refusing to reinterpret it");
}

TEST(Store, AFileThatIsNoDatabaseFailsWithSqlitesText) {
  qv_testkit::TempDir temp;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the open reads it.
  std::ofstream(temp.path() / "meta.sqlite") << std::string(4096, 'x');
  const auto opened = Store::open(temp.path(), kFingerprint);
  ASSERT_FALSE(opened);
  EXPECT_EQ(error_text(opened.error()), "QuorvelFS store: file is not a database");
}

TEST(Store, TidyDropsRowsOfScopesNoOneNamesAndEmptiesGarbage) {
  qv_testkit::TempDir temp;
  {
    Store store = new_store_with_default_branch(temp.path());
    ASSERT_TRUE(commit_objects(store, {{kMain, 4, file_node(4, {{"", 10}})}}));
    // Turning node 4 into a directory drops its last reference to blob 10. Naming 10 as released
    // in the same commit is what puts it into `garbage`.
    ASSERT_TRUE(commit_objects(store, {{kMain, 4, dir_node(4)}}, {{kMain, 10}}));
  }
  EXPECT_EQ(sqlite(temp.path(), "SELECT scope, blob FROM garbage"),
            std::string(kMainKey) + "|10\n");
  // No row in `scopes` or `branches` names this scope, so its object and its reference to blob 77
  // belong to nobody.
  sqlite(temp.path(),
         "INSERT INTO objects VALUES ('b:00000000000000aa', 9, NULL);"
         "INSERT INTO blob_refs VALUES ('b:00000000000000aa', 9, 77);");

  NodeTables tables;
  const auto loaded = reopen_and_load(temp.path(), tables);
  ASSERT_TRUE(loaded) << error_text(loaded.error());
  EXPECT_EQ(sqlite(temp.path(), "SELECT count(*) FROM garbage"), "0\n");
  EXPECT_EQ(sqlite(temp.path(), "SELECT scope, node FROM objects ORDER BY node"),
            std::string(kMainKey) + "|4\n");
  // The reference to 10 went with the commit above and the one to 77 with the tidying, so none are
  // left.
  EXPECT_EQ(sqlite(temp.path(), "SELECT count(*) FROM blob_refs"), "0\n");
}

TEST(Store, ADeletionRowHidesANodeInTheBranchButNotInItsSnapshot) {
  qv_testkit::TempDir temp;
  {
    Store store = new_store_with_default_branch(temp.path());
    ASSERT_TRUE(commit_objects(
        store, {{kMain, 3, dir_node(3, {{"f", 4}})}, {kMain, 4, file_node(4, {{"", 10}})}}));
  }
  freeze_main_into_snapshot(temp.path());
  {
    Store store = open_store(temp.path());
    // After the freeze these changes land in the branch's own, empty scope. The snapshot's rows
    // for nodes 3 and 4 stay untouched beneath them.
    ASSERT_TRUE(
        commit_objects(store, {{kMain, 3, dir_node(3)}, {kMain, 4, std::nullopt}}, {{kMain, 10}}));
  }
  // The deletion is kept as a row with NULL data. With no row at all, the lookup would fall
  // through to the base and node 4 would show up again.
  EXPECT_EQ(sqlite(temp.path(), "SELECT node, data IS NULL FROM objects WHERE scope = '" +
                                    std::string(kMainKey) + "' ORDER BY node"),
            "3|0\n4|1\n");
  EXPECT_EQ(sqlite(temp.path(), "SELECT count(*) FROM garbage"), "0\n")
      << "the snapshot still holds blob 10";

  NodeTables tables;
  const auto loaded = reopen_and_load(temp.path(), tables);
  ASSERT_TRUE(loaded) << error_text(loaded.error());
  // Each loaded table is already resolved through its bases, so the branch and the snapshot can be
  // compared node by node.
  const NodeTable& branch = loaded->tables.at(Scope::branch(kMain));
  const NodeTable& snapshot = loaded->tables.at(Scope::snapshot(kSnapshot));
  EXPECT_FALSE(branch.contains(4));
  ASSERT_TRUE(snapshot.contains(4));
  EXPECT_EQ((*snapshot.find(4))->file()->streams.at("").blob, 10u);
  EXPECT_TRUE((*branch.find(3))->dir()->children.empty());
  EXPECT_EQ((*snapshot.find(3))->dir()->children.size(), 1u);
  ASSERT_EQ(loaded->snapshots.size(), 1u);
  EXPECT_EQ(loaded->snapshots[0].first, kSnapshot);
  ASSERT_EQ(loaded->branches.size(), 1u);
  EXPECT_EQ(loaded->branches[0].id, kMain);
}

TEST(Store, BasesFormingACycleOrTooDeepAChainFailTheLoad) {
  // A branch over a chain of snapshot scopes `levels` deep.
  auto chain_of = [](const std::filesystem::path& directory, int levels) {
    { (void)new_store_with_default_branch(directory); }
    // Scope 1 lies directly under the branch and each scope i is based on i + 1; the CASE without
    // ELSE gives the last one a NULL base. With 3 levels the chain is branch, 1, 2, 3. Node 7
    // exists only in the deepest scope, so finding it proves the whole chain was walked.
    sqlite(directory,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(levels) +
               ") INSERT INTO scopes SELECT printf('s:%032x', i), "
               "CASE WHEN i < " +
               std::to_string(levels) +
               " THEN printf('s:%032x', i + 1) END FROM n;"
               "UPDATE scopes SET base = printf('s:%032x', 1) WHERE scope = '" +
               std::string(kMainKey) + "';" + "INSERT INTO objects VALUES (printf('s:%032x', " +
               std::to_string(levels) + "), 7, '" + encode_node(dir_node(7)).value() + "');");
  };
  // Pins the depth limit from both sides: 100000 bases load and one more fails. A chain that is
  // merely too long gets the same error text as a real cycle.
  const struct {
    int levels;
    bool loads;
  } cases[] = {{100000, true}, {100001, false}};
  for (const auto& [levels, loads] : cases) {
    qv_testkit::TempDir temp;
    chain_of(temp.path(), levels);
    NodeTables tables;
    const auto loaded = reopen_and_load(temp.path(), tables);
    if (loads) {
      ASSERT_TRUE(loaded) << levels << ": " << error_text(loaded.error());
      EXPECT_TRUE(loaded->tables.at(Scope::branch(kMain)).contains(7)) << "from the deepest base";
      EXPECT_EQ(loaded->tables.size(), 1u) << "bases no branch or snapshot names are dropped";
    } else {
      ASSERT_FALSE(loaded) << levels;
      EXPECT_EQ(error_text(loaded.error()), "cyclic scope bases");
    }
  }

  qv_testkit::TempDir temp;
  { (void)new_store_with_default_branch(temp.path()); }
  // Two scopes name each other as base, the branch over the "a" scope and that one over the
  // branch. The load has to end with an error instead of following them forever.
  sqlite(temp.path(), "INSERT INTO scopes VALUES ('s:" + std::string(32, 'a') + "', '" +
                          std::string(kMainKey) + "'); UPDATE scopes SET base = 's:" +
                          std::string(32, 'a') + "' WHERE scope = '" + std::string(kMainKey) + "'");
  NodeTables tables;
  const auto cyclic = reopen_and_load(temp.path(), tables);
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(error_text(cyclic.error()), "cyclic scope bases");
}

TEST(Store, TheNextNodeIdIsTheLargestOfMetaRowsAndRoot) {
  // The expected id is the largest candidate. With "5" stored and row 9 present, 9 + 1 = 10 wins;
  // with "+12" and row 4, 12 beats 5. Text that is no number counts for nothing, so "junk" with
  // row 6 gives 7. With neither a usable value nor a row, 3 remains.
  const struct {
    std::optional<std::string> meta;
    std::optional<NodeId> largest_row;
    NodeId expected;
  } cases[] = {
      {"5", 9, 10},   {std::nullopt, std::nullopt, 3}, {"+12", 4, 12},
      {"junk", 6, 7}, {"1", std::nullopt, 3},          {"40", std::nullopt, 40},
  };
  for (const auto& [meta, largest_row, expected] : cases) {
    qv_testkit::TempDir temp;
    { (void)new_store_with_default_branch(temp.path()); }
    // Bootstrap stored 4 here. Left in place, it would make the insert below fail on the primary
    // key and would hide the case without a value.
    sqlite(temp.path(), "DELETE FROM meta WHERE key = 'next_node_id'");
    if (meta)
      sqlite(temp.path(), "INSERT INTO meta VALUES ('next_node_id', '" + *meta + "')");
    if (largest_row) {
      // The row has NULL data, so it marks a deletion. It must still count, or the id of a deleted
      // node could be issued again.
      sqlite(temp.path(), "INSERT INTO objects VALUES ('" + std::string(kMainKey) + "', " +
                              std::to_string(*largest_row) + ", NULL)");
    }
    NodeTables tables;
    const auto loaded = reopen_and_load(temp.path(), tables);
    ASSERT_TRUE(loaded) << error_text(loaded.error());
    EXPECT_EQ(loaded->next_node_id, expected) << meta.value_or("<none>");
  }
}

TEST(Store, ABlobBecomesGarbageOnlyWhenNoScopeHoldsIt) {
  qv_testkit::TempDir temp;
  {
    Store store = new_store_with_default_branch(temp.path());
    ASSERT_TRUE(commit_objects(store, {{kMain, 4, file_node(4, {{"", 10}})}}));
  }
  freeze_main_into_snapshot(temp.path());
  Store store = open_store(temp.path());
  auto garbage = [&] {
    return sqlite(temp.path(), "SELECT scope, blob FROM garbage ORDER BY blob");
  };

  // The snapshot still holds 10.
  ASSERT_TRUE(commit_objects(store, {{kMain, 4, file_node(4, {{"", 11}})}}, {{kMain, 10}}));
  EXPECT_EQ(garbage(), "");
  // Nothing holds 11 any more.
  ASSERT_TRUE(commit_objects(store, {{kMain, 4, file_node(4, {{"", 12}})}}, {{kMain, 11}}));
  EXPECT_EQ(garbage(), std::string(kMainKey) + "|11\n");
  // 12 moves from node 4 to node 5 within one batch: not collected.
  ASSERT_TRUE(commit_objects(store, {{kMain, 4, dir_node(4)}, {kMain, 5, file_node(5, {{"", 12}})}},
                             {{kMain, 12}}));
  // The row for 11 is left from the commit before: garbage stays listed while the store is open,
  // and this batch must add nothing to it.
  EXPECT_EQ(garbage(), std::string(kMainKey) + "|11\n");
  EXPECT_EQ(sqlite(temp.path(), "SELECT scope, node, blob FROM blob_refs ORDER BY blob"),
            snapshot_key() + "|4|10\n" + std::string(kMainKey) + "|5|12\n");

  EXPECT_EQ(store.blobs_of_scope(snapshot_key()).value(), std::vector<ContentId>{10});
  const std::vector<ContentId> asked{12, 11, 10, 99};
  // The branch holds 12 and the snapshot holds 10, so neither is returned. 11 has lost its last
  // holder, and 99, which was never stored, counts as unreferenced too.
  EXPECT_EQ(store.unreferenced(asked).value(), (std::vector<ContentId>{11, 99}));
}

TEST(Store, AFailedBatchLeavesEveryRowAsItWas) {
  qv_testkit::TempDir temp;
  Store store = new_store_with_default_branch(temp.path());
  ASSERT_TRUE(commit_objects(store, {{kMain, 4, file_node(4, {{"", 10}})}}));
  const std::string before = sqlite(temp.path(), "SELECT * FROM objects; SELECT * FROM blob_refs");

  // Byte 0xE9 opens a three-byte UTF-8 sequence, but the name ends right after it, so the record
  // cannot be encoded.
  Node bad = dir_node(5, {{"caf\xe9", 6}});  // cannot be written
  // The valid change to node 4 stands before the bad one, and blob 10 is released as well. The
  // helper returns without committing when the write fails, so none of the three may leave a
  // trace.
  const auto failed =
      commit_objects(store, {{kMain, 4, file_node(4, {{"", 11}})}, {kMain, 5, bad}}, {{kMain, 10}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(error_text(failed.error()),
            "QuorvelFS store record: directory entry name contains invalid UTF-8 characters");
  EXPECT_EQ(sqlite(temp.path(), "SELECT * FROM objects; SELECT * FROM blob_refs"), before);
  EXPECT_EQ(sqlite(temp.path(), "SELECT count(*) FROM garbage"), "0\n");
}

TEST(Store, CreateBranchRecordsItsScopeRecordAndNextId) {
  qv_testkit::TempDir temp;
  Store store = new_store_with_default_branch(temp.path());
  Branch branch;
  // The short value shows the padding: as a key it must become 16 lowercase hex digits,
  // "000000000000beef".
  branch.id = BranchId{0xbeef};
  branch.root = 3;
  branch.parent_snapshot = kSnapshot;
  ASSERT_TRUE(store.create_branch(branch, Scope::snapshot(kSnapshot), 99));
  // `quote` prints NULL as a bare word and text within quotes, which keeps a missing base apart
  // from an empty one.
  EXPECT_EQ(sqlite(temp.path(), "SELECT scope, quote(base) FROM scopes ORDER BY scope"),
            std::string(kMainKey) + "|NULL\nb:000000000000beef|'" + snapshot_key() + "'\n");
  EXPECT_EQ(sqlite(temp.path(), "SELECT record FROM branches WHERE id = '000000000000beef'"),
            encode_branch(branch).value() + "\n");
  EXPECT_EQ(sqlite(temp.path(), "SELECT value FROM meta WHERE key = 'next_node_id'"), "99\n");
}

TEST(Store, ABranchIdThatIsNotHexadecimalFailsTheLoad) {
  qv_testkit::TempDir temp;
  { (void)new_store_with_default_branch(temp.path()); }
  // Only the `branches` row changes; `scopes` still has the default branch's proper key. The error
  // quotes "b:main", the branch prefix joined to the bad id.
  sqlite(temp.path(), "UPDATE branches SET id = 'main'");
  NodeTables tables;
  const auto loaded = reopen_and_load(temp.path(), tables);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(error_text(loaded.error()), "bad scope key b:main");
}

}  // namespace
}  // namespace quorvelfs_core::persist
