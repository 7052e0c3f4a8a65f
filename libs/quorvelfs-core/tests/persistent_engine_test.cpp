/*
 * Exercises the persistent engine from outside: each test drives an FsCore through files,
 * snapshots and branches, then checks what reached disk by querying the SQLite tables and listing
 * the blob files. Durability is tested by closing the engine, whose last commit writes what is
 * pending, and opening another over the same directory. Since the pacer does not commit by itself,
 * a test that inspects rows while the engine is open first commits or performs an operation that
 * writes them. Rows name blobs, and blobs hold file contents, so many checks compare the set of
 * ids in blob_refs with the set of files on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "persistent_engine_support.hpp"
#include "quorvelfs_core/persist/records.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "qv_base/text.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core {
namespace {

using persist::testing::error_text;
using persist::testing::kMain;
using persist::testing::kMainKey;
using persist::testing::sqlite;
using testing::blob_files;
using testing::file_bytes;
using ::testing::HasSubstr;
using testing::open_engine;
using testing::persistent_config;
using testing::put_file;
using testing::try_open_engine;
using vfs::Caller;
using vfs::FsCore;
using vfs::store_fingerprint;

// Passed bare where a Caller is expected, this pid acts in the main branch; tests that work in
// another branch spell out Caller(kPid, branch).
constexpr vfs::Pid kPid = 100;

// Gives each test a scratch directory of its own. The store is a subdirectory that does not exist
// until an engine or a Store is opened, so a test can also check that a refused open created
// nothing.
class PersistentEngine : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path root() const { return temp_.path() / "store"; }
  [[nodiscard]] FsConfig config() const { return persistent_config(root()); }
  // Queries the database directly, not through the engine, so it sees only what has been written.
  // Each result row ends in a newline and columns are joined by '|', which is why expected values
  // look like "0\n".
  std::string rows(std::string_view sql) const { return sqlite(root(), sql); }
  // The blobs the store's rows name, of one scope or of all.
  std::set<ContentId> referenced_blobs(std::optional<Scope> scope = std::nullopt) const {
    std::set<ContentId> blobs;
    // Without a scope the WHERE clause is dropped and the ids of every scope come back; the set
    // merges a blob that several scopes name.
    const std::string listed =
        rows("SELECT blob FROM blob_refs" +
             (scope ? " WHERE scope = '" + scope->to_string() + "'" : std::string()));
    // SQLite integers are signed 64-bit, so an id above the signed range is listed as a negative
    // number. Parsing it as signed and casting back restores the id that the blob's file name
    // spells in hex.
    for (const std::string_view line : qv_base::split_lines(listed))
      blobs.insert(static_cast<ContentId>(std::stoll(std::string(line))));
    return blobs;
  }

  qv_testkit::TempDir temp_;
};

// ---- Opening -------------------------------------------------------------------------

TEST_F(PersistentEngine, ANewDirectoryIsMadeWholeAndReopensWhereItLeftOff) {
  // Kept outside the block so that it outlives the first engine and can be compared with what the
  // second one loads.
  NodeId next = 0;
  {
    auto core = open_engine(config());
    for (const char* name : {"store.lock", "meta.sqlite", "blobs"})
      EXPECT_TRUE(std::filesystem::exists(root() / name)) << name;
    // Opening alone must have written these rows, since nothing has been committed yet. The only
    // object is the root, stored as node 3, so the next free id is 4.
    EXPECT_EQ(rows("SELECT key, value FROM meta ORDER BY key"),
              "fingerprint|case=Sensitive;lower=None;visible=None\nformat_version|2\n"
              "next_node_id|4\n");
    EXPECT_EQ(rows("SELECT scope, base IS NULL FROM scopes"), std::string(kMainKey) + "|1\n");
    EXPECT_EQ(rows("SELECT scope, node FROM objects"), std::string(kMainKey) + "|3\n");
    EXPECT_EQ(rows("SELECT id FROM branches"), "0000000000000000\n");
    put_file(*core, kPid, "/a", "first");
    next = core->next_node_id();
  }  // the engine's last commit writes /a

  // The first engine is gone by now, so everything checked from here on was read back from the
  // store.
  auto core = open_engine(config());
  EXPECT_EQ(core->branches().branch(kMain).value().root, kRootNodeId);
  EXPECT_EQ(core->next_node_id(), next);
  EXPECT_EQ(file_bytes(*core, kPid, "/a"), "first");
  put_file(*core, kPid, "/b", "second");
  // The new file takes exactly the id the first engine would have handed out next. A counter that
  // restarted would give /b an id already used by a stored node.
  EXPECT_EQ(core->upper_tree().node(kMain, kRootNodeId)->dir()->children.at("b"), next);
}

TEST_F(PersistentEngine, AStoreLeftBeforeItWasMadeWholeIsMadeAgain) {
  // What a crash during the first open leaves: the schema, nothing else.
  { ASSERT_TRUE(persist::Store::open(root(), store_fingerprint(config()))); }
  // An empty meta table is what marks the store as not yet made whole: it has neither fingerprint
  // nor format version, and opening must fill it in instead of refusing it.
  ASSERT_EQ(rows("SELECT count(*) FROM meta"), "0\n");
  auto core = open_engine(config());
  EXPECT_EQ(rows("SELECT id FROM branches"), "0000000000000000\n");
  EXPECT_TRUE(core->branches().exists(kMain));
}

// The lock has to be held by a different process, so the holder is a forked child that keeps its
// engine open while the parent tries the same directory.
TEST_F(PersistentEngine, ASecondOpenerInAnotherProcessIsRefused) {
  std::optional<qv_testkit::ForkedChild> holder;
  holder.emplace([&] {
    // The engine must outlast this setup function. A local would be destroyed on return and give
    // up the store before the parent tries to open it.
    static std::unique_ptr<FsCore> held;  // lives as long as the child
    auto opened = try_open_engine(config());
    if (opened)
      held = std::move(*opened);
    return held != nullptr;
  });
  // Without this check, a child that failed to open the store would make the refusal below
  // meaningless.
  ASSERT_TRUE(holder->setup_succeeded());
  const auto refused = try_open_engine(config());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FsErrorKind::Io);
  EXPECT_THAT(refused.error().display(),
              HasSubstr("QuorvelFS store " + root().string() +
                        " is owned by another process: lock acquisition failed because the "
                        "operation would block"));
  // Ending the child frees the lock, and the same open then succeeds, so the refusal came from the
  // holder and left nothing behind that blocks later openers.
  holder.reset();
  EXPECT_TRUE(try_open_engine(config()));
}

// Each case either edits the stored metadata or changes the configuration passed to the second
// open. Both must end in an Io error that names the mismatch, with the database contents identical
// before and after.
TEST_F(PersistentEngine, RefusedOpensLeaveTheStoreUnchanged) {
  const std::filesystem::path lower = temp_.path() / "lower";
  std::filesystem::create_directories(lower);
  struct Case {
    std::string what;
    std::string tamper;  // SQL run on the store first
    std::function<void(FsConfig&)> reconfigure;
    std::string refusal;
  };
  const std::string made_for = "\"case=Sensitive;lower=None;visible=None\"";
  // An empty tamper string or an empty function means that step is skipped. The refusal texts are
  // fragments to be found in the message, so some cases spell out only the half that differs.
  const std::vector<Case> cases = {
      {"format 3",
       "UPDATE meta SET value = '3' WHERE key = 'format_version'",
       {},
       "QuorvelFS store format 3 is not supported (expected 2)"},
      {"case", "", [](FsConfig& c) { c.case_sensitivity = CaseSensitivity::InsensitivePreserving; },
       "QuorvelFS store was created with configuration " + made_for +
           ", not \"case=InsensitivePreserving;lower=None;visible=None\"; refusing to "
           "reinterpret it"},
      {"lower root", "", [&](FsConfig& c) { c.overlay.lower_root = lower; },
       "not \"case=Sensitive;lower=Some(\\\"" + lower.string() + "\\\");visible=None\""},
      {"visible sub-directory", "", [](FsConfig& c) { c.overlay.visible_subdir = "ws"; },
       "not \"case=Sensitive;lower=None;visible=Some(\\\"ws\\\")\""},
      {"no fingerprint",
       "DELETE FROM meta WHERE key = 'fingerprint'",
       {},
       "QuorvelFS store was created with configuration \"\", not " + made_for},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    // Every case starts from a new store; otherwise the format edited by the first case would also
    // refuse all the later ones.
    std::filesystem::remove_all(root());
    { put_file(*open_engine(config()), kPid, "/kept", "bytes"); }
    if (!refused.tamper.empty())
      rows(refused.tamper);
    // Dumped after the tampering, so the comparison at the end shows only what the refused open
    // itself changed.
    const std::string before = rows(".dump");
    FsConfig other = config();
    if (refused.reconfigure)
      refused.reconfigure(other);

    const auto opened = try_open_engine(other);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), FsErrorKind::Io);
    EXPECT_THAT(opened.error().display(), HasSubstr(refused.refusal));
    EXPECT_EQ(rows(".dump"), before);
  }
}

TEST_F(PersistentEngine, OnlyConfigurationsNamingADirectoryOpen) {
  const BackstoreConfig refused[] = {backstore_config::InMemory{}, backstore_config::RamDisk{64},
                                     backstore_config::BumpAllocator{root() / "bump", 4096}};
  for (const BackstoreConfig& backstore : refused) {
    FsConfig other = config();
    other.backstore = backstore;
    const auto opened = try_open_engine(other);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), FsErrorKind::InvalidArgument);
  }
  // The refusals come before any directory is made, including for the bump allocator, whose own
  // path lies under the root.
  EXPECT_FALSE(std::filesystem::exists(root()));

  // A HostFs configuration also names a directory, so it is accepted; the opened engine reports
  // its backstore as Persistent, not as the HostFs it was given.
  FsConfig host_fs = config();
  host_fs.backstore = backstore_config::HostFs{root(), false};
  const auto opened = try_open_engine(host_fs);
  ASSERT_TRUE(opened) << error_text(opened.error());
  EXPECT_TRUE(std::holds_alternative<backstore_config::Persistent>((*opened)->config().backstore));
}

TEST_F(PersistentEngine, TheCreatedEngineIsPersistentAndTheFingerprintTextIsStable) {
  auto created = FsCore::create(config());
  ASSERT_TRUE(created) << error_text(created.error());
  EXPECT_NE((*created)->persistence(), nullptr);
  // Closes the engine before the rest of the test, which needs only the fingerprint function and
  // no store.
  created->reset();

  FsConfig config;
  // The text is compared with the one saved in the store on every open, so any change in its
  // wording would make existing stores refuse to open. These literals pin it down.
  EXPECT_EQ(store_fingerprint(config), "case=InsensitivePreserving;lower=None;visible=None");
  config.case_sensitivity = CaseSensitivity::Sensitive;
  // Quotes and control characters are escaped in the fingerprint: the quote becomes a backslash
  // and a quote, and the tab in the next value becomes a backslash and the letter t.
  config.overlay.lower_root = "/w/a \"b\"";
  config.overlay.visible_subdir = "sub\tdir";
  EXPECT_EQ(store_fingerprint(config),
            R"(case=Sensitive;lower=Some("/w/a \"b\"");visible=Some("sub\tdir"))");
}

// ---- What a crash leaves --------------------------------------------------------------

TEST_F(PersistentEngine, ReopeningDeletesUncommittedBlobsAndKeepsBytesWrittenAfterACommit) {
  auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  {
    auto core = open_engine(config(), twin);
    put_file(*core, kPid, "/grown", "abc");
    // The committed row for /grown now records 3 bytes; everything after this line is missing from
    // the rows when the engine goes away.
    ASSERT_TRUE(core->persistence()->commit());

    OpenOptions append;
    append.write = true;
    const auto handle = core->open(kPid, "/grown", append).value();
    // Appends at offset 3, right after "abc", so the blob file grows to 3 + 4 = 7 bytes while the
    // committed row still says 3.
    ASSERT_EQ(core->write(kPid, handle, 3, "defg"), 4u);
    ASSERT_TRUE(core->close(kPid, handle));
    put_file(*core, kPid, "/never-committed", "lost");
    // The engine's last commit cannot flush its content, so it writes
    // nothing: the store is as a crash here would leave it.
    twin->fail_next(qv_platform::HostCall::Fsync, EIO);
  }
  const std::set<ContentId> referenced = referenced_blobs();
  ASSERT_EQ(referenced.size(), 1u);
  // Proves there is something to sweep: only the blob of /grown is named by a row, yet more files
  // are on disk. Without this the check after reopening could pass trivially.
  ASSERT_GT(blob_files(root()).size(), referenced.size());

  auto core = open_engine(config());
  EXPECT_EQ(blob_files(root()), referenced);
  EXPECT_EQ(file_bytes(*core, kPid, "/grown"), "abcdefg");
  // The stored row said 3, so the reopened engine must have taken the length from the blob file,
  // which holds 7 bytes.
  EXPECT_EQ(core->getattr(kPid, "/grown").value().size, 7u);
  EXPECT_FALSE(file_bytes(*core, kPid, "/never-committed"));
  // The corrected length counts as a change to be saved, so a commit with no further writes brings
  // the row up to 7 as well.
  ASSERT_TRUE(core->persistence()->commit());
  EXPECT_THAT(rows("SELECT data FROM objects WHERE node = " +
                   std::to_string(core->resolver().resolve(kMain, "/grown", std::nullopt)->node)),
              HasSubstr("\"size\":7"));
}

// ---- Snapshot and branch rows ----------------------------------------------------------

TEST_F(PersistentEngine, ASnapshotTakesTheBranchRowsAndTheBranchLayersOnIt) {
  auto core = open_engine(config());
  put_file(*core, kPid, "/f", "old");  // not committed: the snapshot writes it
  const SnapshotId first = core->snapshot_create_inner(kMain, "first", false).value();
  const std::string first_key = Scope::snapshot(first).to_string();

  // The snapshot does not copy the rows: they now belong to the snapshot's scope, and the branch
  // is left empty with the snapshot as its base.
  EXPECT_EQ(rows("SELECT count(*) FROM objects WHERE scope = '" + std::string(kMainKey) + "'"),
            "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM objects WHERE scope = '" + first_key + "'"), "2\n")
      << "the root and /f";
  // Only /f has contents, so the two objects yield a single blob reference.
  EXPECT_EQ(rows("SELECT count(*) FROM blob_refs WHERE scope = '" + first_key + "'"), "1\n");
  EXPECT_EQ(rows("SELECT scope, coalesce(base, 'none') FROM scopes ORDER BY scope"),
            std::string(kMainKey) + "|" + first_key + "\n" + first_key + "|none\n");
  EXPECT_THAT(rows("SELECT record FROM snapshots WHERE id = '" + first.to_string() + "'"),
              HasSubstr("\"first\""));

  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(first, "b", std::nullopt, std::nullopt).value();
  EXPECT_EQ(
      rows("SELECT base FROM scopes WHERE scope = '" + Scope::branch(branch).to_string() + "'"),
      first_key + "\n");

  // Writes in main after the first snapshot, so the second snapshot holds only what changed and is
  // layered on the first: main, then second, then first, then none.
  put_file(*core, kPid, "/f", "new");
  const SnapshotId second = core->snapshot_create_inner(kMain, std::nullopt, false).value();
  const std::string second_key = Scope::snapshot(second).to_string();
  // Snapshot ids do not sort in order of creation for certain, so the expected text is built in
  // whichever order the two keys compare.
  EXPECT_EQ(
      rows("SELECT scope, coalesce(base, 'none') FROM scopes WHERE scope LIKE 's:%' "
           "OR scope = '" +
           std::string(kMainKey) + "' ORDER BY scope"),
      std::string(kMainKey) + "|" + second_key + "\n" +
          (first_key < second_key ? first_key + "|none\n" + second_key + "|" + first_key + "\n"
                                  : second_key + "|" + first_key + "\n" + first_key + "|none\n"));
  // The old engine must be gone before the next line. Assigning directly would open the new engine
  // first, while the old one still owned the store and had not made its last commit.
  core.reset();

  core = open_engine(config());
  EXPECT_EQ(file_bytes(*core, kPid, "/f"), "new");
  EXPECT_EQ(file_bytes(*core, Caller(kPid, branch), "/f"), "old");
  EXPECT_EQ(core->snapshot_list().size(), 2u);
}

// Holds the next write after its blob is registered as in flight, before
// its bytes reach the blob file.
class WriteGate {
 public:
  // Arms the gate for one write. The returned Hold shares the gate with armed_, so it stays valid
  // after pass() has taken it out.
  [[nodiscard]] qv_testkit::Hold hold_next() {
    auto gate = std::make_shared<qv_testkit::CallGate>();
    const std::lock_guard lock(mutex_);
    armed_ = gate;
    return qv_testkit::Hold(std::move(gate));
  }
  // Called before each blob write. Taking the gate out under the lock means one write stops per
  // hold_next(), and waiting after the lock is released keeps other writes and a new hold_next()
  // from blocking on it.
  void pass() {
    std::shared_ptr<qv_testkit::CallGate> gate;
    {
      const std::lock_guard lock(mutex_);
      gate = std::exchange(armed_, nullptr);
    }
    if (gate) {
      gate->arrive();
      gate->wait_for_release();
    }
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<qv_testkit::CallGate> armed_;
};

TEST_F(PersistentEngine, AWriteInFlightDuringASnapshotStaysOutOfTheSnapshotsRows) {
  const auto gate = std::make_shared<WriteGate>();
  // Does not use open_engine because the hook that runs before each blob write has to be set in
  // the options. While no gate is armed, the hook lets writes through.
  auto open_gated = [&] {
    vfs::PersistentOptions options;
    options.pacer = std::make_unique<testing::SteppedPacer>();
    options.before_blob_write = [gate](const NodeTables::BlobWrite&) { gate->pass(); };
    auto opened = FsCore::open_persistent(config(), std::move(options));
    if (!opened)
      throw std::runtime_error("open failed: " + error_text(opened.error()));
    return std::move(*opened);
  };
  auto core = open_gated();
  put_file(*core, kPid, "/f", "old bytes");
  ASSERT_TRUE(core->persistence()->commit());
  const NodeId file = core->resolver().resolve(kMain, "/f", std::nullopt).value().node;
  OpenOptions writing;
  writing.write = true;
  const vfs::HandleId handle = core->open(kPid, "/f", writing).value();

  SnapshotId snapshot;
  {
    // The order of these declarations matters if an assertion returns early: held is destroyed
    // first, then writer, which joins its thread, and last written, which that thread assigns to.
    FsResult<std::size_t> written = 0;
    std::optional<std::jthread> writer;
    qv_testkit::Hold held = gate->hold_next();
    writer.emplace([&] { written = core->write(kPid, handle, 0, "new bytes"); });
    ASSERT_TRUE(held.wait_until_reached());
    // Taken while the write is registered but its bytes are not in the file, so the snapshot must
    // keep "old bytes" and the write must land in the branch alone.
    snapshot = core->snapshot_create_inner(kMain, "during the write", false).value();
    held.release();
    // Joins the thread, so that written can be read without a race.
    writer.reset();
    ASSERT_EQ(written, 9u);
  }
  ASSERT_TRUE(core->close(kPid, handle));
  ASSERT_TRUE(core->persistence()->commit());

  // Each scope's row of the file, and its blob reference, name the blob
  // that scope holds in memory.
  auto held_blob = [&](const Scope& scope) {
    return core->node_tables()
        ->lock()
        ->tables.at(scope)
        .find(file)
        ->get()
        ->file()
        ->streams.at("")
        .blob;
  };
  for (const Scope scope : {Scope::branch(kMain), Scope::snapshot(snapshot)}) {
    SCOPED_TRACE(scope.to_string());
    const std::string where =
        " WHERE scope = '" + scope.to_string() + "' AND node = " + std::to_string(file);
    const std::string data = rows("SELECT data FROM objects" + where);
    ASSERT_FALSE(data.empty());
    // The query output ends in a newline that is not part of the stored record, so the last
    // character is cut off before decoding.
    const Node stored =
        persist::decode_node(file, std::string_view(data).substr(0, data.size() - 1)).value();
    EXPECT_EQ(stored.file()->streams.at("").blob, held_blob(scope));
    EXPECT_EQ(rows("SELECT blob FROM blob_refs" + where),
              std::to_string(static_cast<std::int64_t>(held_blob(scope))) + "\n");
  }
  // The two scopes started from one blob; the write must have left them on different ones, or the
  // snapshot would show the new bytes.
  EXPECT_NE(held_blob(Scope::branch(kMain)), held_blob(Scope::snapshot(snapshot)));
  core.reset();

  const std::set<ContentId> named = referenced_blobs();
  const std::set<ContentId> on_disk = blob_files(root());
  // Checked with the engine closed: spare files are allowed at this point, but each named blob
  // must have its file. Both sets are sorted, as std::ranges::includes requires.
  EXPECT_TRUE(std::ranges::includes(on_disk, named)) << "a blob some row names has no file";
  core = open_gated();
  // Opening sweeps the blobs that no row names, so now the two sets must match exactly.
  EXPECT_EQ(blob_files(root()), named) << "the sweep removed a named blob or kept an unnamed one";
  const BranchId reader =
      core->branch_create_from_snapshot_with_policy(snapshot, "r", std::nullopt, std::nullopt)
          .value();
  EXPECT_EQ(file_bytes(*core, Caller(kPid, reader), "/f"), "old bytes");
  EXPECT_EQ(file_bytes(*core, kPid, "/f"), "new bytes");
}

TEST_F(PersistentEngine, DeletingABranchReclaimsOnlyTheBlobsNothingElseHolds) {
  auto core = open_engine(config());
  put_file(*core, kPid, "/shared", "from the snapshot");
  put_file(*core, kPid, "/kept", "kept");
  const SnapshotId snapshot = core->snapshot_create_inner(kMain, "s", false).value();
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, "b", std::nullopt, std::nullopt)
          .value();
  // The branch gets a blob of its own for /shared, leaving the snapshot's untouched, so deleting
  // the branch may reclaim this one.
  put_file(*core, Caller(kPid, branch), "/shared", "branch!");  // a clone of the shared blob
  put_file(*core, Caller(kPid, branch), "/own", "own");
  ASSERT_TRUE(core->persistence()->commit());
  const std::set<ContentId> snapshot_blobs = referenced_blobs(Scope::snapshot(snapshot));
  const std::set<ContentId> branch_blobs = referenced_blobs(Scope::branch(branch));
  ASSERT_EQ(snapshot_blobs.size(), 2u);
  ASSERT_EQ(branch_blobs.size(), 2u);

  const auto reclaimed = core->branch_delete(branch, false);
  ASSERT_TRUE(reclaimed) << error_text(reclaimed.error());
  // The result counts the bytes of the branch's own blobs: "branch!" is 7 and "own" is 3. The
  // snapshot's blobs add nothing.
  EXPECT_EQ(*reclaimed, 7u + 3u);
  // Listed straight after the delete with no commit in between, so branch_delete itself has
  // removed the files and, as checked below, the rows.
  const std::set<ContentId> on_disk = blob_files(root());
  for (const ContentId blob : snapshot_blobs)
    EXPECT_TRUE(on_disk.contains(blob)) << blob;
  for (const ContentId blob : branch_blobs)
    EXPECT_FALSE(on_disk.contains(blob)) << blob;
  const std::string key = Scope::branch(branch).to_string();
  for (const char* table : {"objects", "blob_refs", "scopes", "garbage"})
    EXPECT_EQ(rows("SELECT count(*) FROM " + std::string(table) + " WHERE scope = '" + key + "'"),
              "0\n")
        << table;
  EXPECT_EQ(rows("SELECT count(*) FROM branches WHERE id = '" + branch.to_string() + "'"), "0\n");
  EXPECT_FALSE(core->branches().exists(branch));
  EXPECT_EQ(file_bytes(*core, kPid, "/shared"), "from the snapshot");
}

// The blobs a deleted branch alone held are deleted only once no handle
// open in it can read them.
TEST_F(PersistentEngine, ABranchDeletedWithAFileOpenReclaimsItsBlobsAtTheLastClose) {
  auto core = open_engine(config());
  const SnapshotId snapshot = core->snapshot_create_inner(kMain, "s", false).value();
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, "b", std::nullopt, std::nullopt)
          .value();
  put_file(*core, Caller(kPid, branch), "/own", "own bytes");
  ASSERT_TRUE(core->persistence()->commit());
  const std::set<ContentId> branch_blobs = referenced_blobs(Scope::branch(branch));
  ASSERT_EQ(branch_blobs.size(), 1u);
  OpenOptions reading;
  reading.read = true;
  const auto handle = core->open(Caller(kPid, branch), "/own", reading).value();

  const auto reclaimed = core->branch_delete(branch, false);
  ASSERT_TRUE(reclaimed) << error_text(reclaimed.error());
  // Nothing is reclaimed yet because the open handle still needs the only blob, though the branch
  // itself is already gone.
  EXPECT_EQ(*reclaimed, 0u);
  EXPECT_FALSE(core->branches().exists(branch));
  EXPECT_TRUE(blob_files(root()).contains(*branch_blobs.begin()));
  std::string bytes(9, '\0');
  // The handle keeps working by pid alone after its branch is deleted, and reads the blob that was
  // kept for it.
  ASSERT_EQ(core->read(kPid, handle, 0, bytes), 9u);
  EXPECT_EQ(bytes, "own bytes");
  ASSERT_TRUE(core->persistence()->commit());
  EXPECT_EQ(rows("SELECT count(*) FROM objects WHERE scope = '" +
                 Scope::branch(branch).to_string() + "'"),
            "0\n")
      << "a commit writes nothing of the deleted branch back";

  ASSERT_TRUE(core->close(kPid, handle));
  // Closing the last handle deletes the file at once, with no commit or reopen needed.
  EXPECT_FALSE(blob_files(root()).contains(*branch_blobs.begin()));
}

TEST_F(PersistentEngine, AnImplicitSnapshotFoldsIntoItsDependentAndGoesWithItsLastBranch) {
  auto core = open_engine(config());
  put_file(*core, kPid, "/f", "implicit bytes");
  // The last argument makes the snapshot implicit, so it is dropped when the last branch made from
  // it is deleted.
  const SnapshotId implicit = core->snapshot_create_inner(kMain, std::nullopt, true).value();
  const std::string implicit_key = Scope::snapshot(implicit).to_string();
  auto branch_of = [&](const SnapshotId& id) {
    return core
        ->branch_create_from_snapshot_with_policy(id, std::nullopt, std::nullopt, std::nullopt)
        .value();
  };
  const BranchId first = branch_of(implicit);
  const BranchId second = branch_of(implicit);
  put_file(*core, Caller(kPid, first), "/g", "only in the dependent");
  // A snapshot of a branch made from the implicit one is layered on it.
  const SnapshotId dependent = core->snapshot_create_inner(first, "dependent", false).value();
  const std::string dependent_key = Scope::snapshot(dependent).to_string();
  ASSERT_EQ(rows("SELECT base FROM scopes WHERE scope = '" + dependent_key + "'"),
            implicit_key + "\n");

  ASSERT_TRUE(core->branch_delete(second, false));
  EXPECT_EQ(rows("SELECT count(*) FROM snapshots WHERE id = '" + implicit.to_string() + "'"), "1\n")
      << "kept while a branch is made from it";
  EXPECT_TRUE(core->branches().snapshot(implicit));

  // The named snapshot still depends on the implicit one here. Dropping the implicit rows without
  // folding them in would lose /f, which the dependent only saw through its base.
  ASSERT_TRUE(core->branch_delete(first, false));
  EXPECT_FALSE(core->branches().snapshot(implicit));
  EXPECT_EQ(rows("SELECT count(*) FROM snapshots WHERE id = '" + implicit.to_string() + "'"),
            "0\n");
  for (const char* table : {"objects", "blob_refs", "scopes"})
    EXPECT_EQ(rows("SELECT count(*) FROM " + std::string(table) + " WHERE scope = '" +
                   implicit_key + "'"),
              "0\n")
        << table;
  EXPECT_EQ(rows("SELECT coalesce(base, 'none') FROM scopes WHERE scope = '" + dependent_key + "'"),
            "none\n")
      << "the dependent took the released snapshot's base";
  EXPECT_EQ(rows("SELECT count(*) FROM objects WHERE scope = '" + dependent_key + "'"), "3\n")
      << "the root, /f folded in, and /g of its own";
  // Reopening proves that the fold is complete in the store, not just in the memory of the engine
  // that did it.
  core.reset();

  core = open_engine(config());
  const BranchId reader = branch_of(dependent);
  EXPECT_EQ(file_bytes(*core, Caller(kPid, reader), "/f"), "implicit bytes");
  EXPECT_EQ(file_bytes(*core, Caller(kPid, reader), "/g"), "only in the dependent");
}

// ---- Host-backed nodes -------------------------------------------------------------------

TEST_F(PersistentEngine, AHostBackedNodeKeepsItsIdentityAcrossAReopen) {
  Attributes host;
  host.set_mode(0640);
  host.uid = 501;
  NodeId id = 0;
  Node registered;
  {
    auto core = open_engine(config());
    id = core->copy_up()
             .register_host_node(core->resolver().view(kPid), "/from-host", "/host/from-host", host,
                                 77)
             .value();
    registered = core->upper_tree().node(kMain, id).value();
    // Makes sure there is an inode number to compare; two missing values would also be equal after
    // the reopen.
    ASSERT_TRUE(registered.stable_ino);
  }
  auto core = open_engine(config());
  EXPECT_EQ(core->resolver().resolve(kMain, "/from-host", std::nullopt).value().node, id);
  const Node reopened = core->upper_tree().node(kMain, id).value();
  EXPECT_EQ(reopened.stable_ino, registered.stable_ino);
  // The 77 passed at registration comes back from the store, so the node can still be matched to
  // the same host file.
  EXPECT_EQ(reopened.host_identity, 77u);
  EXPECT_EQ(reopened.mode, 0640u);
}

// Safe form: the store keeps whiteouts and opaque directories as text, so
// one that is not UTF-8 would fail every later commit of the engine.
TEST_F(PersistentEngine, AWhiteoutThatIsNotUtf8IsRefusedBeforeAnythingChanges) {
  const std::filesystem::path lower = temp_.path() / "lower";
  std::filesystem::create_directories(lower);
  // The byte 0xff can never occur in valid UTF-8, so this name cannot be stored as text.
  const std::string bad_name = "bad\xff";
  std::ofstream(lower / bad_name) << "lower bytes";
  std::ofstream(lower / "good") << "lower bytes";
  FsConfig overlay = config();
  overlay.overlay.enabled = true;
  overlay.overlay.lower_root = lower;
  auto core = open_engine(overlay);

  // All three calls run while the list is built, before the first result is checked. They cover a
  // deletion, a rename onto the bad name and a new directory whose name contains the bad byte.
  for (const auto& refused :
       {core->unlink(kPid, "/" + bad_name), core->rename(kPid, "/good", "/" + bad_name, 0),
        core->mkdir(kPid, "/" + bad_name + "dir", 0755)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FsErrorKind::InvalidName);
  }
  EXPECT_TRUE(core->branches().branch(kMain)->whiteouts.empty());
  // Works only because the refused rename left /good in place. The commit that follows shows that
  // no unstorable name was left behind to make it fail.
  ASSERT_TRUE(core->unlink(kPid, "/good"));
  ASSERT_TRUE(core->persistence()->commit());
  EXPECT_THAT(rows("SELECT record FROM branches"), HasSubstr("/good"));
}

}  // namespace
}  // namespace quorvelfs_core
