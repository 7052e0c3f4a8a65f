// An interposing engine: the host directories the caller names are never
// taken over or removed, and workspace paths are served by the engine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fs_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kPid;

using testing::make_core;

class InterposeTest : public ::testing::Test {
 protected:
  // The process is registered with 501 and 20 before any operation runs, and 501 is the uid that
  // MkdirNeverTakesOverAnExistingHostDirectory later expects as the owner of a new directory.
  void SetUp() override {
    core = make_core(testing::interposing_config(dir.path()));
    core->register_process_with_groups(kPid, kPid, 501, 20, {});
  }
  // Declared before core because members are destroyed in reverse order: the engine goes first,
  // while the directories it was configured with still exist.
  qv_testkit::TempDir dir;
  std::unique_ptr<FsCore> core;
};

// Safe form: an existing host directory is never handed to the caller.
TEST_F(InterposeTest, MkdirNeverTakesOverAnExistingHostDirectory) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give the directory another owner";
  const auto existing = dir.path() / "carve/theirs";
  std::filesystem::create_directories(existing);
  ASSERT_EQ(::chown(existing.c_str(), 1234, 1234), 0);
  EXPECT_EQ(core->mkdir(kPid, existing.string(), 0755).error(), FsErrorKind::AlreadyExists);
  struct stat status {};
  ASSERT_EQ(::stat(existing.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  // The counterpart of the refusal above: a name that did not exist is made on the host and handed
  // to the caller, so its owner is 501 and not the root user running the test.
  EXPECT_TRUE(core->mkdir(kPid, (dir.path() / "carve/mine").string(), 0700));
  ASSERT_EQ(::stat((dir.path() / "carve/mine").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 501u);
  // The mask drops the file type bits that stat puts in st_mode and leaves only the permission
  // bits to compare.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// Safe form: interposed removals only touch objects below the backstore.
TEST_F(InterposeTest, RemovalsNeverReachACallerGivenHostPath) {
  const auto victim = dir.path() / "carve/victim";
  // This needs "carve" to exist once SetUp is done, since an ofstream creates no directories. The
  // temporary stream is flushed and closed at the end of the statement, before the engine is asked
  // to unlink the file.
  std::ofstream(victim) << "keep me";
  std::filesystem::create_directories(dir.path() / "carve/victim-dir");
  EXPECT_FALSE(core->unlink(kPid, victim.string()));
  EXPECT_FALSE(core->rmdir(kPid, (dir.path() / "carve/victim-dir").string()));
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "carve/victim-dir"));
  EXPECT_EQ(core->unlink(kPid, "/outside/anything").error(), FsErrorKind::AccessDenied);
}

TEST_F(InterposeTest, WorkspacePathsAreServedByTheEngine) {
  const std::string file = (dir.path() / "lower/new.txt").string();
  OpenOptions options;
  options.write = true;
  const HandleId handle = core->create(kPid, file, options).value();
  ASSERT_EQ(core->write(kPid, handle, 0, "x"), 1u);
  const std::string directory = (dir.path() / "lower/dir").string();
  {
    // While this object lives, "/new.txt" is read as a path inside the volume. The braces end it
    // before the later lookups, which use host paths again, so "/elsewhere" is then outside the
    // workspace.
    ServesVfsPathsScope volume_paths;
    EXPECT_EQ(core->getattr(kPid, "/new.txt").value().size, 1u)
        << "the host path maps onto the volume";
  }
  EXPECT_EQ(core->getattr(kPid, file).value().size, 1u);
  EXPECT_EQ(core->getattr(kPid, "/elsewhere").error(), FsErrorKind::PathOutsideWorkspace);
  ASSERT_TRUE(core->mkdir(kPid, directory, 0700));
  EXPECT_EQ(core->getattr(kPid, directory).value().mode, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(directory)) << "mirrored to the host";
  ASSERT_TRUE(core->set_mode(kPid, directory, 0700));
  // mkdir kept 0700 as given, but set_mode adds the search bits for group and others to a
  // directory: 0700 | 0011 = 0711.
  EXPECT_EQ(core->getattr(kPid, directory).value().mode, 0711u)
      << "directories keep search for all";
}

}  // namespace
}  // namespace quorvelfs_core::vfs
