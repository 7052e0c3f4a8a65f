// Two callers racing on the same names, made deterministic: one side is held
// at a host call or a backend write between its checks and its change while
// the test runs the other side to completion.
//
// The hold used for name races is the sticky-directory log: a caller other
// than root who changes a name in a sticky directory writes one log line
// after the engine resolved the name and checked its rights, and before it
// changes the entry.

#include <gtest/gtest.h>

#include <thread>

#include "fs_test_support.hpp"
#include "holding_backend.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::read_write;

using qv_platform::HostCall;
using testing::add_dir;
using testing::error_of;
using testing::make_core;
using testing::nameless_nodes;
using testing::NodeSpec;

constexpr Pid kUser = 10;

// An enforcing engine with a world-writable sticky directory "/t" owned by
// root, whose host calls pass through a twin.
class NameRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FsConfig config;
    config.security.enforce_posix_permissions = true;
    core = make_core(config, host);
    core->permissions().sticky_log().set_path(logs.path() / "sticky.log");
    add_dir(*core, kRootNodeId, "t", NodeSpec{01777, 0, 0});
    core->register_process_with_groups(kUser, kUser, 501, 20, {});
  }

  void make_file(std::string_view path, std::string_view bytes) {
    const HandleId handle = core->create(kUser, path, read_write()).value();
    ASSERT_EQ(core->write(kUser, handle, 0, bytes), bytes.size());
    ASSERT_TRUE(core->close(kUser, handle));
  }

  // Holds the next sticky-directory decision just before it is logged.
  qv_testkit::Hold hold_sticky_decision() {
    return host->hold_next(HostCall::Openat, "sticky.log");
  }

  qv_testkit::TempDir logs;
  std::shared_ptr<qv_testkit::HostCallsTwin> host = std::make_shared<qv_testkit::HostCallsTwin>();
  std::unique_ptr<FsCore> core;
};

TEST_F(NameRaceTest, UnlinkNeverRemovesTheFileARenameJustPutUnderTheName) {
  make_file("/t/f", "old");
  make_file("/t/g", "new");
  std::jthread unlinker;
  FsResult<void> unlinked;
  auto hold = hold_sticky_decision();
  unlinker = std::jthread([&] { unlinked = core->unlink(kUser, "/t/f"); });
  ASSERT_TRUE(hold.wait_until_reached());
  ASSERT_TRUE(core->rename(kUser, "/t/g", "/t/f", FsCore::kRenamePosix));
  hold.release();
  unlinker.join();

  // Whichever order the two take, no file is left that no name reaches.
  EXPECT_TRUE(unlinked) << unlinked.error();
  EXPECT_EQ(nameless_nodes(*core), std::vector<NodeId>{});
}

TEST_F(NameRaceTest, RmdirNeverRemovesADirectoryThatGainedAnEntry) {
  ASSERT_TRUE(core->mkdir(kUser, "/t/d", 0777));
  std::jthread remover;
  FsResult<void> removed;
  auto hold = hold_sticky_decision();
  remover = std::jthread([&] { removed = core->rmdir(kUser, "/t/d"); });
  ASSERT_TRUE(hold.wait_until_reached());
  make_file("/t/d/f", "kept");
  hold.release();
  remover.join();

  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), FsErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(testing::read_path(*core, kUser, "/t/d/f"), "kept");
  EXPECT_EQ(nameless_nodes(*core), std::vector<NodeId>{});
}

TEST_F(NameRaceTest, CrossedDirectoryRenamesNeverBuildACycle) {
  ASSERT_TRUE(core->mkdir(kUser, "/t/a", 0777));
  ASSERT_TRUE(core->mkdir(kUser, "/t/b", 0777));
  make_file("/t/a/in-a", "a");
  std::jthread first;
  FsResult<void> moved_a;
  auto hold = hold_sticky_decision();
  first =
      std::jthread([&] { moved_a = core->rename(kUser, "/t/a", "/t/b/x", FsCore::kRenamePosix); });
  ASSERT_TRUE(hold.wait_until_reached());
  ASSERT_TRUE(core->rename(kUser, "/t/b", "/t/a/y", FsCore::kRenamePosix));
  hold.release();
  first.join();

  // /t/b is gone by the time the first rename moves: it cannot succeed.
  EXPECT_EQ(error_of(moved_a), FsError(FsErrorKind::NotFound));
  EXPECT_EQ(testing::read_path(*core, kUser, "/t/a/in-a"), "a");
  EXPECT_TRUE(core->getattr(kUser, "/t/a/y").value().is_dir);
  EXPECT_EQ(nameless_nodes(*core), std::vector<NodeId>{});
}

TEST(RenameIntoOwnSubtree, IsRefusedHoweverTheDestinationIsSpelled) {
  struct Case {
    const char* destination;
    CaseSensitivity sensitivity;
  };
  for (const Case c : {Case{"/a/b/c", CaseSensitivity::Sensitive},
                       Case{"/A/b/c", CaseSensitivity::InsensitivePreserving},
                       Case{"/a/B/../b/./c", CaseSensitivity::InsensitivePreserving}}) {
    FsConfig config;
    config.case_sensitivity = c.sensitivity;
    auto core = make_core(config);
    ASSERT_TRUE(core->mkdir(1, "/a", 0755));
    ASSERT_TRUE(core->mkdir(1, "/a/b", 0755));
    // In the caller's own branch, and in a branch the caller names.
    for (const Caller caller : {Caller(1), Caller(1, BranchId{})}) {
      EXPECT_EQ(error_of(core->rename(caller, "/a", c.destination, FsCore::kRenamePosix)),
                FsError(FsErrorKind::InvalidArgument))
          << c.destination;
    }
    EXPECT_TRUE(core->getattr(1, "/a/b").value().is_dir) << c.destination;
    EXPECT_EQ(nameless_nodes(*core), std::vector<NodeId>{}) << c.destination;
  }
}

TEST(WriteRacingASnapshot, TheSnapshotKeepsTheBytesItWasTakenWith) {
  auto backend = std::make_shared<testing::HoldingBackend>();
  auto core = make_core({}, nullptr, backend);
  const HandleId handle = core->create(1, "/f", read_write()).value();
  ASSERT_EQ(core->write(1, handle, 0, "old"), 3u);

  std::jthread writer;
  auto hold = backend->hold_next_write();
  writer = std::jthread([&] { ASSERT_EQ(core->write(1, handle, 0, "new"), 3u); });
  ASSERT_TRUE(hold.wait_until_reached());
  const SnapshotId snapshot = core->snapshot_create("between").value();
  hold.release();
  writer.join();
  ASSERT_EQ(core->write(1, handle, 0, "later"), 5u);
  ASSERT_TRUE(core->close(1, handle));

  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value();
  TemporaryBranchBinding bound(core->processes(), 2, branch);
  EXPECT_EQ(testing::read_path(*core, 2, "/f"), "old");
  EXPECT_EQ(testing::read_path(*core, 1, "/f"), "later");
}

}  // namespace
}  // namespace quorvelfs_core::vfs
