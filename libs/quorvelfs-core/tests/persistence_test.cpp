/*
 * Drives by hand the commit layer between the engine state in memory and the SQLite store. Tests
 * change the shared node tables, branches or id counter, then commit directly or let the committer
 * thread make one pass through a stepped pacer, and read the rows back with SQL. A held backend
 * call or a second connection's write lock stops a commit midway, which shows what is kept for the
 * next try. Later fixtures put blobs in files on disk, or leave the committer thread as the last
 * owner of the layer.
 */
#include "quorvelfs_core/persistence.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "holding_backend.hpp"
#include "quorvelfs_core/persist/records.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "qv_trace/capture.hpp"
#include "stepped_pacer.hpp"
#include "store_test_support.hpp"

namespace quorvelfs_core {
namespace {

using persist::testing::dir_node;
using persist::testing::error_text;
using persist::testing::file_node;
using persist::testing::kMain;
using persist::testing::kMainKey;
using persist::testing::new_store_with_default_branch;
using persist::testing::sqlite;
using testing::HoldingBackend;
using testing::SteppedPacer;

// A persistent engine's shared state over a store with the default branch,
// and its persistence layer, stepped by hand.
class Committing : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // pacer_ is a plain pointer to an object that Persistence::start takes over, so it may be used
  // only while the layer lives. Tracking and the main branch are set up first, because the
  // committer thread then works on this same state.
  void start(std::function<void()> on_pacer_destroyed = {}) {
    auto pacer = std::make_unique<SteppedPacer>(std::move(on_pacer_destroyed));
    pacer_ = pacer.get();
    state_.node_tables->lock()->enable_tracking();
    Branch main;
    main.root = kRootNodeId;
    state_.branches->lock()->emplace(kMain, main);
    auto started =
        Persistence::start(new_store_with_default_branch(directory()), state_, std::move(pacer));
    ASSERT_TRUE(started) << error_text(started.error());
    persistence_ = std::move(*started);
    ASSERT_TRUE(pacer_->wait_until_started());
  }

  [[nodiscard]] const std::filesystem::path& directory() const { return temp_.path(); }

  void insert(NodeId id, Node node) {
    state_.node_tables->lock()->insert(kMain, id, std::move(node));
  }

  // The stored record of node `id` of the default branch, "NULL" for a
  // deletion, empty for no row.
  std::string row(NodeId id) {
    std::string text =
        sqlite(directory(), "SELECT coalesce(data, 'NULL') FROM objects WHERE scope = '" +
                                std::string(kMainKey) + "' AND node = " + std::to_string(id));
    // The query output ends in a newline, which is cut off so that the text compares equal to an
    // encoded record. With no matching row the output is empty and there is nothing to cut.
    if (!text.empty())
      text.pop_back();
    return text;
  }

  std::string next_node_id_row() {
    return sqlite(directory(), "SELECT value FROM meta WHERE key = 'next_node_id'");
  }

  // Members are destroyed in reverse order, so the fixture lets go of the layer before the state
  // and the directory it works on. backend_ must also stay above state_, whose initialiser copies
  // it.
  qv_testkit::TempDir temp_;
  std::shared_ptr<HoldingBackend> backend_ = std::make_shared<HoldingBackend>();
  PersistedState state_{std::make_shared<vfs::Guarded<NodeTables>>(),
                        std::make_shared<vfs::Guarded<vfs::BranchStore::BranchMap>>(),
                        std::make_shared<std::atomic<std::uint64_t>>(kRootNodeId + 1), backend_};
  SteppedPacer* pacer_ = nullptr;
  std::shared_ptr<Persistence> persistence_;
};

Node dir_with_mode(NodeId id, std::uint32_t mode) {
  Node node = dir_node(id);
  node.mode = mode;
  return node;
}

TEST_F(Committing, ACommitWritesChangedNodesBranchesAndTheNextNodeId) {
  insert(4, dir_with_mode(4, 0755));
  insert(6, dir_node(6));
  state_.node_tables->lock()->remove(kMain, 6);  // created and removed between commits
  state_.next_node_id->store(7);
  Branch feature;
  feature.id = BranchId{0xf};
  feature.root = 3;
  state_.branches->lock()->emplace(feature.id, feature);

  ASSERT_TRUE(persistence_->commit());
  EXPECT_EQ(row(4), persist::encode_node(dir_with_mode(4, 0755)).value());
  EXPECT_EQ(row(6), "NULL");
  EXPECT_EQ(next_node_id_row(), "7\n");
  EXPECT_EQ(sqlite(directory(), "SELECT id FROM branches ORDER BY id"),
            "0000000000000000\n000000000000000f\n");
  EXPECT_FALSE(state_.node_tables->lock()->has_dirty_nodes());
}

TEST_F(Committing, AChangeMadeWhileACommitWritesIsWrittenByTheNext) {
  insert(4, dir_with_mode(4, 0700));
  {
    // The hold is set before the commit starts and stops it at sync_written, after it has taken
    // its changes. The insert made meanwhile is not part of it: the running commit writes mode
    // 0700, and 0755 stays dirty.
    auto hold = backend_->hold_next_sync_written();
    auto first = std::async(std::launch::async, [&] { return persistence_->commit(); });
    ASSERT_TRUE(hold.wait_until_reached());
    insert(4, dir_with_mode(4, 0755));  // after the drain
    hold.release();
    ASSERT_TRUE(first.get());
  }
  EXPECT_EQ(row(4), persist::encode_node(dir_with_mode(4, 0700)).value());
  EXPECT_TRUE(state_.node_tables->lock()->has_dirty_nodes());

  ASSERT_TRUE(pacer_->run_one_pass());  // the committer finds it pending
  EXPECT_EQ(row(4), persist::encode_node(dir_with_mode(4, 0755)).value());
}

// A second connection holding the database's write lock, as another writer would.
class WriteLockHolder {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would put it off until the
  // first write. Other connections can still read, so a test can look at the rows while the lock
  // is held.
  explicit WriteLockHolder(const std::filesystem::path& file) {
    sqlite3_open((file / "meta.sqlite").c_str(), &connection_);
    sqlite3_exec(connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;
  ~WriteLockHolder() {
    sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(connection_);
  }

 private:
  sqlite3* connection_ = nullptr;
};

TEST_F(Committing, ACommitFailingInsideItsTransactionChangesNoRowAndIsRetried) {
  insert(4, file_node(4, {{"", 10}}));
  ASSERT_TRUE(persistence_->commit());
  const std::string before = sqlite(directory(), "SELECT * FROM objects; SELECT * FROM blob_refs");
  const std::string next_before = next_node_id_row();

  insert(4, file_node(4, {{"", 11}}));  // releases blob 10
  insert(5, dir_node(5));
  state_.next_node_id->store(40);
  {
    WriteLockHolder other_writer(directory());
    const auto failed = persistence_->commit();
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "QuorvelFS store: database is locked");
    EXPECT_EQ(sqlite(directory(), "SELECT * FROM objects; SELECT * FROM blob_refs"), before);
    EXPECT_EQ(next_node_id_row(), next_before);
    auto tables = state_.node_tables->lock();
    EXPECT_TRUE(tables->has_dirty_nodes());
    // The released blob must outlast the failure as the dirty nodes do. Were the list emptied
    // here, the retry could not put blob 10 into the garbage table.
    EXPECT_EQ(tables->released, (std::vector<persist::ReleasedBlob>{{kMain, 10}}));
  }

  // Nothing is changed between the two commits, so nodes 4 and 5, the counter 40 and the garbage
  // row for blob 10 all come from what the failed commit left pending.
  ASSERT_TRUE(persistence_->commit());
  EXPECT_EQ(row(4), persist::encode_node(file_node(4, {{"", 11}})).value());
  EXPECT_EQ(row(5), persist::encode_node(dir_node(5)).value());
  EXPECT_EQ(next_node_id_row(), "40\n");
  EXPECT_EQ(sqlite(directory(), "SELECT scope, blob FROM garbage"),
            std::string(kMainKey) + "|10\n");
  EXPECT_TRUE(state_.node_tables->lock()->released.empty());
}

TEST_F(Committing, AnIdleCommitterRunsNoStatementAndAFailedPassIsRetried) {
  qv_trace::CaptureSubscriber capture;
  std::optional<qv_trace::ScopedSubscriber> guard(capture);
  {
    // Any statement that writes would now fail and be logged.
    WriteLockHolder other_writer(directory());
    for (int pass = 0; pass < 3; ++pass)
      ASSERT_TRUE(pacer_->run_one_pass());
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(backend_->sync_written_calls(), 0u);

    insert(4, dir_node(4));
    ASSERT_TRUE(pacer_->run_one_pass());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, qv_trace::Level::warn);
    EXPECT_EQ(events[0].message, "QuorvelFS commit failed; retrying");
  }
  // The write lock is gone and nothing new was inserted: this pass writes node 4 from the change
  // still pending, and the number of events stays at 1.
  ASSERT_TRUE(pacer_->run_one_pass());
  EXPECT_EQ(row(4), persist::encode_node(dir_node(4)).value());
  EXPECT_EQ(capture.events().size(), 1u);
  persistence_->stop();  // nothing logs once the guard is gone
  guard.reset();
}

TEST_F(Committing, StoppingCommitsALastTimeAndEndsTheThread) {
  insert(4, dir_node(4));
  persistence_->stop();
  EXPECT_EQ(row(4), persist::encode_node(dir_node(4)).value());

  // A change made after the stop stays in memory, as the second call commits nothing, and row
  // returns the empty text that means no row.
  insert(5, dir_node(5));
  persistence_->stop();  // already stopped: nothing more
  EXPECT_EQ(row(5), "");
}

TEST_F(Committing, TheCommitterThreadShowsItsName) {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  // Linux keeps the first 15 bytes of a thread's name.
  EXPECT_NE(std::ranges::find(names, "quorvelfs-commi"), names.end());
}

TEST(IntervalPacer, PassesOnceTheIntervalEndsAndStopsAtOnce) {
  IntervalPacer quick(std::chrono::milliseconds(1));
  EXPECT_TRUE(quick.wait_for_next_pass());

  IntervalPacer slow(std::chrono::hours(1));
  // The stop may come before or during the wait, and both must give false. The last wait shows
  // that a stop lasts, since it returns false too.
  std::thread stopper([&] { slow.stop(); });
  EXPECT_FALSE(slow.wait_for_next_pass()) << "stop ends the hour at once";
  stopper.join();
  EXPECT_FALSE(slow.wait_for_next_pass());
}

TEST_F(Committing, ReclaimOnABackendWithoutBlobFilesDoesNothing) {
  const std::vector<ContentId> blobs{10, 11};
  EXPECT_EQ(persistence_->reclaim(blobs), 0u);
}

// The same engine state over blobs kept as host files.
class CommittingOverBlobFiles : public Committing {
 protected:
  // The blob files go into the store's own directory, and state_ must refer to them before start
  // passes it to the layer.
  void SetUp() override {
    auto created = storage::HostFsBackend::create(directory() / "content");
    ASSERT_TRUE(created);
    blob_files_ = *created;
    state_.storage = blob_files_;
    start();
  }

  ContentId blob(std::string_view bytes) {
    auto made = blob_files_->allocate(bytes);
    EXPECT_TRUE(made);
    return made.value_or(0);
  }

  [[nodiscard]] bool exists(ContentId id) const {
    return std::filesystem::exists(blob_files_->content_path(id));
  }

  std::shared_ptr<storage::HostFsBackend> blob_files_;
};

TEST_F(CommittingOverBlobFiles, ReclaimDeletesOnlyTheBlobsNothingRefersTo) {
  const ContentId dropped = blob("seven b");
  const ContentId kept = blob("kept");
  insert(4, file_node(4, {{"", dropped}}));
  insert(5, file_node(5, {{"", kept}}));
  ASSERT_TRUE(persistence_->commit());
  insert(4, file_node(4, {{"", blob("new")}}));  // lets go of `dropped`

  // Flipping the lowest bit gives an id with no file behind it, as long as neither kept nor the
  // new blob was given that id.
  const ContentId gone_already = dropped ^ 1;
  const std::vector<ContentId> candidates{dropped, kept, gone_already};
  std::vector<ContentId> unreferenced;
  {
    // Taking the lock this way commits pending changes first. Otherwise the stored record of node
    // 4 would still refer to dropped, which would then not count as unreferenced.
    auto held = persistence_->lock_store_committed();
    ASSERT_TRUE(held) << error_text(held.error());
    auto found = held->store().unreferenced(candidates);
    ASSERT_TRUE(found) << error_text(found.error());
    unreferenced = std::move(*found);
  }
  // gone_already is either one above or one below dropped, so both lists are sorted before they
  // are compared.
  std::ranges::sort(unreferenced);
  std::vector<ContentId> expected{dropped, gone_already};
  std::ranges::sort(expected);
  ASSERT_EQ(unreferenced, expected);

  EXPECT_EQ(persistence_->reclaim(unreferenced), 7u) << "a missing blob counts 0 bytes";
  EXPECT_FALSE(exists(dropped));
  EXPECT_TRUE(exists(kept));
}

TEST_F(CommittingOverBlobFiles, ACommitWhoseBlobsCannotBeMadeDurableWritesNothingUntilTheyCan) {
  const ContentId content = blob("bytes");
  insert(4, file_node(4, {{"", content}}));
  const std::filesystem::path fan_out = blob_files_->content_path(content).parent_path();
  // Without the directory that held the blob, the commit fails before it writes a row, so no
  // record refers to content that has not been made durable.
  std::filesystem::remove_all(fan_out);

  const auto failed = persistence_->commit();
  ASSERT_FALSE(failed);
  EXPECT_EQ(row(4), "");
  EXPECT_EQ(sqlite(directory(), "SELECT count(*) FROM objects"), "0\n");
  EXPECT_TRUE(state_.node_tables->lock()->has_dirty_nodes());

  std::filesystem::create_directory(fan_out);
  ASSERT_TRUE(persistence_->commit());
  EXPECT_EQ(row(4), persist::encode_node(file_node(4, {{"", content}})).value());
  EXPECT_FALSE(state_.node_tables->lock()->has_dirty_nodes());
}

class CommitterHoldingTheLastReference : public Committing {
 protected:
  // The layer owns the pacer, so the callback from the pacer's destruction tells the test that the
  // layer is being torn down on the other thread.
  void SetUp() override {
    start([this] { pacer_gone_.set_value(); });
  }
  std::promise<void> pacer_gone_;
};

TEST_F(CommitterHoldingTheLastReference, DropsTheLayerWithoutJoiningItself) {
  insert(4, dir_node(4));
  auto hold = backend_->hold_next_sync_written();
  // allow_pass returns without waiting for the pass to end, which is needed here because the pass
  // is about to be held inside its commit.
  pacer_->allow_pass();
  ASSERT_TRUE(hold.wait_until_reached());  // the committer is inside its commit

  persistence_.reset();  // the committer's reference is now the last
  // The running commit has already taken its changes, so only a later one can write node 5.
  insert(5, dir_node(5));
  auto gone = pacer_gone_.get_future();
  hold.release();
  // A committer that waited to join itself would never destroy the pacer; the time limit turns
  // that into a failed check.
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(row(4), persist::encode_node(dir_node(4)).value());
  EXPECT_EQ(row(5), persist::encode_node(dir_node(5)).value()) << "by the final commit";
  // The store, and with it the directory's lock, went before the pacer.
  EXPECT_TRUE(persist::Store::open(directory(), persist::testing::kFingerprint));
}

}  // namespace
}  // namespace quorvelfs_core
