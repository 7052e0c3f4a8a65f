// A volume with a memory cap gets the bytes of what it deleted back: a
// blob goes once no branch, snapshot or open handle holds it, and not
// before.

#include <gtest/gtest.h>

#include <functional>

#include "fs_test_support.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::error_of;
using testing::make_core;

constexpr Pid kReleasingPid = 1;
constexpr std::uint64_t kCap = 1 << 20;
// 716800 bytes against a cap of 1048576: two would need 1433600. Each test therefore uses a second
// fill as its probe, which succeeds only if the first file's bytes were given back.
const std::string kBytes(700 << 10, 'x');  // fits the cap once, not twice

// Members are public because the case table's lambdas reach them through a ContentReleaseTest
// reference, which protected access would not allow.
class ContentReleaseTest : public ::testing::Test {
 public:
  void SetUp() override {
    FsConfig config;
    config.memory.max_bytes_in_memory = kCap;
    core = make_core(config);
  }

  // Leaves the file open, so the caller decides when the handle lets go. If the write is refused,
  // the name has already been created and stays, which is why tests unlink "/new" before they try
  // again.
  FsResult<HandleId> fill(Pid pid, std::string_view path) {
    OpenOptions options;
    options.read = options.write = true;
    const HandleId handle = QV_TRY(core->create(pid, path, options));
    QV_TRY(core->write(pid, handle, 0, kBytes));
    return handle;
  }
  FsResult<void> fill_and_close(Pid pid, std::string_view path) {
    const HandleId handle = QV_TRY(fill(pid, path));
    return core->close(pid, handle);
  }
  std::uint64_t usage() const { return core->storage().usage_bytes().value(); }

  std::unique_ptr<FsCore> core;
};

TEST_F(ContentReleaseTest, DeletedFilesAndBranchesGiveTheirBytesBack) {
  struct Case {
    const char* label;
    // Fills a file, then drops the last thing that holds it.
    std::function<void(ContentReleaseTest&)> let_go;
  };
  const Case cases[] = {
      {"unlink",
       [](ContentReleaseTest& test) {
         ASSERT_TRUE(test.fill_and_close(kReleasingPid, "/old"));
         ASSERT_TRUE(test.core->unlink(kReleasingPid, "/old"));
       }},
      {"rename over it",
       [](ContentReleaseTest& test) {
         ASSERT_TRUE(test.fill_and_close(kReleasingPid, "/old"));
         // An empty file, closed at once, so the rename replaces "/old" without adding bytes of
         // its own.
         ASSERT_TRUE(test.core->close(kReleasingPid,
                                      test.core->create(kReleasingPid, "/small", {}).value()));
         ASSERT_TRUE(test.core->rename(kReleasingPid, "/small", "/old", FsCore::kRenamePosix));
       }},
      {"branch deletion",
       [](ContentReleaseTest& test) {
         // Taken before the file exists, so the branch alone holds the bytes written below.
         const SnapshotId base = test.core->snapshot_create({}).value();
         const BranchId branch =
             test.core->branch_create_from_snapshot_with_policy(base, {}, {}, {}).value();
         {
           // Process 2 works in the branch only inside this scope; the binding is gone before the
           // branch is deleted.
           TemporaryBranchBinding bound(test.core->processes(), 2, branch);
           ASSERT_TRUE(test.fill_and_close(2, "/in-branch"));
         }
         ASSERT_TRUE(test.core->branch_delete(branch, false));
       }},
  };
  for (const Case& c : cases) {
    // A new core for each case, so bytes kept by one cannot use up the cap of the next.
    SetUp();
    const std::uint64_t before = usage();
    c.let_go(*this);
    // Allows for small leftovers such as metadata, but not for the whole file still being counted.
    EXPECT_LT(usage(), before + kBytes.size()) << c.label;
    EXPECT_TRUE(fill_and_close(kReleasingPid, "/new")) << c.label;
  }
}

TEST_F(ContentReleaseTest, AnOpenHandleKeepsTheBytesOfAnUnlinkedFileUntilItCloses) {
  const HandleId handle = fill(kReleasingPid, "/open").value();
  ASSERT_TRUE(core->unlink(kReleasingPid, "/open"));
  // The name is gone but the handle still holds 716800 bytes, so the second file does not fit.
  EXPECT_EQ(error_of(fill_and_close(kReleasingPid, "/new")), FsError(FsErrorKind::NoSpace));
  std::string head(4, '\0');
  ASSERT_EQ(core->read(kReleasingPid, handle, 0, head), 4u);
  EXPECT_EQ(head, "xxxx");
  ASSERT_TRUE(core->unlink(kReleasingPid, "/new"));
  // Closing the last holder frees the bytes, and the same fill that was refused above now
  // succeeds.
  ASSERT_TRUE(core->close(kReleasingPid, handle));
  EXPECT_TRUE(fill_and_close(kReleasingPid, "/new"));
}

// A deleted branch's file still open lives on as an unlinked one does: its
// handle reads and writes it, and its bytes stay counted until it closes.
TEST_F(ContentReleaseTest, AFileOpenInADeletedBranchKeepsItsBytesUntilItCloses) {
  const SnapshotId base = core->snapshot_create({}).value();
  const BranchId branch = core->branch_create_from_snapshot_with_policy(base, {}, {}, {}).value();
  // Declared outside the binding's scope because the handle has to outlive both the binding and
  // the branch.
  HandleId handle = 0;
  {
    TemporaryBranchBinding bound(core->processes(), 2, branch);
    handle = fill(2, "/in-branch").value();
  }
  ASSERT_TRUE(core->branch_delete(branch, false));
  EXPECT_FALSE(core->branches().exists(branch));
  EXPECT_EQ(core->write(2, handle, 0, "yyyy"), 4u);
  std::string head(6, '\0');
  // Six bytes, two more than were just written, show the new text and the old contents behind it.
  ASSERT_EQ(core->read(2, handle, 0, head), 6u);
  EXPECT_EQ(head, "yyyyxx");
  EXPECT_EQ(error_of(fill_and_close(kReleasingPid, "/new")), FsError(FsErrorKind::NoSpace));
  ASSERT_TRUE(core->unlink(kReleasingPid, "/new"));
  ASSERT_TRUE(core->close(2, handle));
  EXPECT_TRUE(fill_and_close(kReleasingPid, "/new"));
}

TEST_F(ContentReleaseTest, ASnapshotKeepsWhatItHolds) {
  ASSERT_TRUE(fill_and_close(kReleasingPid, "/kept"));
  const SnapshotId snapshot = core->snapshot_create({}).value();
  ASSERT_TRUE(core->unlink(kReleasingPid, "/kept"));
  // Unlinking removes the name from the live tree only; the snapshot taken before it still counts
  // the bytes.
  EXPECT_EQ(error_of(fill_and_close(kReleasingPid, "/new")), FsError(FsErrorKind::NoSpace));

  // Making and deleting a branch must drop just that branch's hold, not the snapshot's. A second
  // branch from the same snapshot then reads the file to prove it.
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value();
  ASSERT_TRUE(core->branch_delete(branch, false));
  // Stays bound to the end of the test, so the open and read below by process 2 see the snapshot's
  // files.
  TemporaryBranchBinding bound(
      core->processes(), 2,
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value());
  OpenOptions reading;
  reading.read = true;
  const HandleId handle = core->open(2, "/kept", reading).value();
  std::string head(4, '\0');
  ASSERT_EQ(core->read(2, handle, 0, head), 4u);
  EXPECT_EQ(head, "xxxx") << "the bytes outlive the deleted branch made from the snapshot";
}

}  // namespace
}  // namespace quorvelfs_core::vfs
