// The safe forms of permission checks the plain rules leave out, on the
// volume's own nodes and on the lower tree's objects.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;

using testing::error_of;
using testing::make_core;

// The safe forms of permission checks the plain rules leave out.
class EnforcedTest : public ::testing::Test {
 protected:
  // Enforcement is on from the start, so even the setup obeys it: the root directory is opened to
  // everyone before uid 501 can create its file there.
  void SetUp() override {
    FsConfig config;
    config.security.enforce_posix_permissions = true;
    core = make_core(config);
    core->register_process_with_groups(kOwner, kOwner, 501, 20, {});
    core->register_process_with_groups(kOther, kOther, 502, 30, {});
    core->register_process_with_groups(kRoot, kRoot, 0, 0, {});
    ASSERT_TRUE(core->set_mode(kRoot, "/", 0777));
    OpenOptions options;
    options.write = true;
    ASSERT_TRUE(core->close(kOwner, core->create(kOwner, "/f", options).value()));
    // The tests build on this mode. kOther is neither the owner nor in group 20, so it falls under
    // the last digit and may read but not write.
    ASSERT_EQ(core->getattr(kOwner, "/f")->mode, 0644u);
  }
  static constexpr Pid kOwner = 1;
  static constexpr Pid kOther = 2;
  static constexpr Pid kRoot = 3;
  std::unique_ptr<FsCore> core;
};

TEST_F(EnforcedTest, TruncateNeedsWritePermission) {
  EXPECT_EQ(core->truncate(kOther, "/f", 0).error(), FsErrorKind::AccessDenied);
  // The form that takes a caller with a branch must make the same check as the one that takes a
  // pid.
  EXPECT_EQ(core->truncate(Caller(kOther, kDefault), "/f", 0).error(), FsErrorKind::AccessDenied);
  EXPECT_TRUE(core->truncate(kOwner, "/f", 5));
  EXPECT_EQ(core->getattr(kOwner, "/f")->size, 5u);
}

// An open by node id walks no path, so the node's own permission check has to be made here as
// well.
TEST_F(EnforcedTest, OpenByIdChecksLikeAnOpen) {
  const NodeId node = testing::resolve(*core, kOwner, "/f")->node;
  OpenOptions writing;
  writing.write = true;
  EXPECT_EQ(core->open_by_id(kOther, node, writing).error(), FsErrorKind::AccessDenied);
  // Pid 77 was never registered, so there is no user to check against and the open is refused.
  EXPECT_EQ(core->open_by_id(77, node, writing).error(), FsErrorKind::AccessDenied)
      << "unregistered";
  OpenOptions reading;
  reading.read = true;
  EXPECT_TRUE(core->open_by_id(kOther, node, reading));
  EXPECT_TRUE(core->open_by_id(kOwner, node, writing));
}

TEST_F(EnforcedTest, SetTimesNeedsOwnershipOrWriteForNow) {
  NodeTimes times;
  // Setting chosen times is reserved to the owner, while setting them to now also accepts write
  // permission. The two refusals therefore carry different errors.
  EXPECT_EQ(core->set_times(kOther, "/f", times).error(), FsErrorKind::OperationNotPermitted);
  EXPECT_EQ(core->set_times_to_now(kOther, "/f").error(), FsErrorKind::AccessDenied);
  ASSERT_TRUE(core->set_mode(kOwner, "/f", 0666));
  EXPECT_TRUE(core->set_times_to_now(kOther, "/f")) << "write permission suffices for now";
  // Write permission, just granted through 0666, still does not allow chosen times.
  EXPECT_EQ(core->set_times(kOther, "/f", times).error(), FsErrorKind::OperationNotPermitted);
  EXPECT_TRUE(core->set_times(kOwner, "/f", times));
}

TEST_F(EnforcedTest, ExtendedAttributeWritesNeedWritePermission) {
  EXPECT_EQ(core->xattr_set(kOther, "/f", "user.k", "v").error(), FsErrorKind::AccessDenied);
  // Mode 0644 lets kOther read, so listing succeeds with an empty list although setting was
  // refused.
  EXPECT_EQ(core->xattr_list(kOther, "/f"), std::vector<std::string>{});
  EXPECT_TRUE(core->xattr_set(kOwner, "/f", "user.k", "v"));
  EXPECT_EQ(core->xattr_get(kOther, "/f", "user.k"), "v");
  EXPECT_EQ(core->xattr_remove(kOther, "/f", "user.k").error(), FsErrorKind::AccessDenied);
  EXPECT_TRUE(core->xattr_remove(kOwner, "/f", "user.k"));
}

TEST_F(EnforcedTest, StickyDirectoriesGuardUnlink) {
  qv_testkit::TempDir logs;
  // Points the log into a temporary directory before the refused unlink takes place.
  core->permissions().sticky_log().set_path(logs.path() / "sticky.log");
  // With 01777 everyone may write to the directory, so the refusal below can come only from the
  // sticky bit.
  ASSERT_TRUE(core->mkdir(kRoot, "/tmp", 01777));
  OpenOptions options;
  options.write = true;
  ASSERT_TRUE(core->close(kOwner, core->create(kOwner, "/tmp/mine", options).value()));
  EXPECT_EQ(core->unlink(kOther, "/tmp/mine").error(), FsErrorKind::AccessDenied);
  EXPECT_TRUE(core->unlink(kOwner, "/tmp/mine"));
}

// A caller's rights on a lower object are those the lower object's owner
// and mode give: bringing the object into the branch gives none.
class EnforcedOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(lower());
    // The umask trims the modes of new files, so chmod sets them outright: for uid 1000, 0644
    // means reading only and 0666 means writing too.
    std::ofstream(lower() / "readable") << "root's";
    std::ofstream(lower() / "writable") << "anyone's";
    ::chmod((lower() / "readable").c_str(), 0644);
    ::chmod((lower() / "writable").c_str(), 0666);
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower();
    config.security.enforce_posix_permissions = true;
    core = make_core(config);
    // The lower files belong to whoever runs the tests. The refusals hold only if that is not uid
    // 1000, which would own the files.
    core->register_process_with_groups(kUser, kUser, 1000, 1000, {});
  }
  std::filesystem::path lower() const { return dir.path() / "lower"; }
  static OpenOptions opening(bool read, bool write) {
    OpenOptions options;
    options.read = read;
    options.write = write;
    return options;
  }

  static constexpr Pid kUser = 7;
  // Declared before core and so destroyed after it: the lower tree lasts as long as the core that
  // uses it.
  qv_testkit::TempDir dir;
  std::unique_ptr<FsCore> core;
};

TEST_F(EnforcedOverlayTest, OpeningForWritingNeedsWriteOnTheLowerObject) {
  EXPECT_EQ(error_of(core->open(kUser, "/readable", opening(true, true))),
            FsError(FsErrorKind::AccessDenied));
  // resolve finds nodes of the branch, so NotFound here means the object was not brought in.
  EXPECT_EQ(error_of(testing::resolve(*core, kUser, "/readable")), FsError(FsErrorKind::NotFound))
      << "a refused open copies nothing up";
  const HandleId handle = core->open(kUser, "/writable", opening(true, true)).value();
  EXPECT_EQ(core->write(kUser, handle, 0, "mine"), 4u);
  EXPECT_TRUE(core->close(kUser, handle));
}

TEST_F(EnforcedOverlayTest, ACopiedUpObjectKeepsItsLowerOwner) {
  // The owner is read before and after the open, so a copy that handed the object to the caller
  // would show as a changed uid.
  const std::uint32_t owner = core->getattr(kUser, "/readable").value().uid;
  ASSERT_NE(owner, 1000u);
  const HandleId handle = core->open(kUser, "/readable", opening(true, false)).value();
  EXPECT_EQ(core->getattr(kUser, "/readable").value().uid, owner);
  EXPECT_EQ(error_of(core->write(kUser, handle, 0, "x")), FsError(FsErrorKind::AccessDenied));
  // Changing the mode takes ownership, hence OperationNotPermitted; truncating takes write
  // permission, hence AccessDenied.
  EXPECT_EQ(error_of(core->set_mode(kUser, "/readable", 0666)),
            FsError(FsErrorKind::OperationNotPermitted));
  EXPECT_EQ(error_of(core->truncate(kUser, "/readable", 0)), FsError(FsErrorKind::AccessDenied));
  EXPECT_EQ(error_of(core->open(kUser, "/readable", opening(false, true))),
            FsError(FsErrorKind::AccessDenied));
  EXPECT_TRUE(core->close(kUser, handle));
}

// In a sticky lower directory, an object of another owner the branch has
// not changed is replaced or removed only by that owner, whichever spelling
// of its name the caller gives.
TEST_F(EnforcedOverlayTest, AStickyLowerDirectoryGuardsUnchangedObjectsUnderEverySpelling) {
  std::filesystem::create_directories(lower() / "pub" / "theirs-dir");
  std::ofstream(lower() / "pub" / "theirs") << "theirs";
  ::chmod((lower() / "pub").c_str(), 01777);
  ASSERT_NE(core->getattr(kUser, "/pub/theirs").value().uid, 1000u);
  // The sticky directory is open to all, so the user can create entries of its own, which serve as
  // rename sources below.
  ASSERT_TRUE(core->close(kUser, core->create(kUser, "/pub/mine", opening(false, true)).value()));
  ASSERT_TRUE(core->mkdir(kUser, "/pub/mine-dir", 0755));
  const auto rename = [&](const char* from, const char* to) {
    return core->rename(kUser, from, to, FsCore::kRenamePosix);
  };
  // Upper-case targets must reach the same check as the lower-case ones: a rename that took THEIRS
  // for a free name would get past the owner of theirs.
  const struct {
    const char* change;
    std::function<FsResult<void>()> run;
  } refused[] = {
      {"rename onto theirs", [&] { return rename("/pub/mine", "/pub/theirs"); }},
      {"rename onto THEIRS", [&] { return rename("/pub/mine", "/pub/THEIRS"); }},
      {"rename onto theirs-dir", [&] { return rename("/pub/mine-dir", "/pub/theirs-dir"); }},
      {"rename onto THEIRS-DIR", [&] { return rename("/pub/mine-dir", "/pub/THEIRS-DIR"); }},
      {"unlink theirs", [&] { return core->unlink(kUser, "/pub/theirs"); }},
      {"rmdir theirs-dir", [&] { return core->rmdir(kUser, "/pub/theirs-dir"); }},
  };
  // The cases share their sources, so each refusal must leave /pub/mine and /pub/mine-dir in place
  // for the next.
  for (const auto& [change, run] : refused)
    EXPECT_EQ(error_of(run()), FsError(FsErrorKind::AccessDenied)) << change;
  // Unlinking under the other spelling finds no object, so the answer is NotFound and theirs
  // stays, as the read that follows confirms.
  EXPECT_EQ(error_of(core->unlink(kUser, "/pub/THEIRS")), FsError(FsErrorKind::NotFound));
  EXPECT_EQ(testing::read_path(*core, kUser, "/pub/theirs"), "theirs");
  EXPECT_TRUE(core->getattr(kUser, "/pub/theirs-dir").value().is_dir);
  EXPECT_TRUE(rename("/pub/mine", "/pub/MINE-TOO")) << "its own name goes anywhere";
}

}  // namespace
}  // namespace quorvelfs_core::vfs
