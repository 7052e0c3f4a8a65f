// The mount program as a user runs it: a lower tree shown and left alone,
// a stop by signal (a hang-up too) that unmounts and ends with status 0, a
// second run on the same mount point, refusals that name the bad value, and
// a mount point that already holds a volume, live or left behind by a
// program that was killed.

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using qv_testkit::read_file;

class MountProgramRun : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    fs::create_directories(lower() / "docs");
    std::ofstream(lower() / "docs" / "a.txt") << "from the lower tree\n";
    fs::create_directory(mount_point());
  }
  [[nodiscard]] fs::path lower() const { return dir_.path() / "lower"; }
  [[nodiscard]] fs::path mount_point() const { return dir_.path() / "mnt"; }

  ProgramProcess start(std::vector<std::string> options) const {
    std::vector<std::string> argv = {QV_QUORVELFS_PROGRAM, "mount"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(mount_point().string());
    return ProgramProcess(std::move(argv), StandardError::with_output);
  }

  qv_testkit::TempDir dir_{"quorvelfs-program"};
};

TEST_P(MountProgramRun, ServesTheLowerTreeAndAStopSignalUnmountsWithStatus0) {
  for (int run = 0; run < 2; ++run) {  // the second run reuses the mount point
    ProgramProcess program =
        start({"--lower", lower().string(), "--image",
               (dir_.path() / ("run" + std::to_string(run) + ".img")).string()});
    ASSERT_TRUE(program.read_until(kServingLine)) << program.seen();
    EXPECT_THAT(program.seen(),
                HasSubstr("mounted an in-memory volume of 1073741824 bytes at " +
                          fs::canonical(mount_point()).string() + " over the lower tree " +
                          fs::canonical(lower()).string()));
    EXPECT_EQ(read_file(mount_point() / "docs" / "a.txt"), "from the lower tree\n");
    std::ofstream(mount_point() / "docs" / "a.txt", std::ios::app) << "changed in the volume\n";
    std::ofstream(mount_point() / "new.txt") << "new\n";
    EXPECT_EQ(read_file(mount_point() / "docs" / "a.txt"),
              "from the lower tree\nchanged in the volume\n");
    // The lower tree is never written.
    EXPECT_EQ(read_file(lower() / "docs" / "a.txt"), "from the lower tree\n");
    EXPECT_FALSE(fs::exists(lower() / "new.txt"));

    program.signal(GetParam());
    EXPECT_EQ(program.rest(),
              "quorvelfs: unmounted " + fs::canonical(mount_point()).string() + "\n");
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point()), false);
    EXPECT_TRUE(fs::is_empty(mount_point()));
    // A named image stays; the volume's files were in memory.
    EXPECT_TRUE(fs::exists(dir_.path() / ("run" + std::to_string(run) + ".img")));
  }
}

// SIGHUP is what a closed terminal sends.
INSTANTIATE_TEST_SUITE_P(Signals, MountProgramRun, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return "SIG" + std::string(sigabbrev_np(info.param));
                         });

TEST_F(MountProgramRun, RefusalsNameTheBadValueAndEndWithStatus1) {
  std::ofstream(dir_.path() / "file") << "x";
  std::ofstream(mount_point() / "occupant") << "x";
  const std::string file = (dir_.path() / "file").string();
  const std::string mount = mount_point().string();
  const struct {
    std::vector<std::string> options;
    std::string error;
  } cases[] = {
      {{},
       "quorvelfs: mount point \"" + mount +
           "\" is not empty; a volume is mounted on an empty directory\n"},
      {{"--lower", file}, "quorvelfs: lower tree \"" + file + "\" is not a directory\n"},
  };
  for (const auto& c : cases) {
    ProgramProcess program = start(c.options);
    EXPECT_EQ(program.rest(), c.error);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    fs::remove(mount_point() / "occupant");
  }
}

// A mount point where an earlier run still serves, or where a killed run
// left its mount behind: the refusal says which, and the dead one says how to
// clear it, in a command that does.
TEST_F(MountProgramRun, AMountPointThatHoldsAVolumeIsNamedForWhatItHolds) {
  const std::string mount = fs::canonical(mount_point()).string();
  ProgramProcess first = start({});
  ASSERT_TRUE(first.read_until(kServingLine)) << first.seen();
  {
    ProgramProcess second = start({});
    EXPECT_EQ(second.rest(), "quorvelfs: mount point \"" + mount_point().string() +
                                 "\" already has a QuorvelFS volume mounted on it; stop the "
                                 "quorvelfs that serves it, or choose another mount point\n");
    const int status = second.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
  EXPECT_TRUE(fs::is_directory(mount_point() / "branches")) << "the first still serves";

  first.signal(SIGKILL);
  (void)first.wait();
  // Left behind whatever the test's outcome, so the scratch directory goes.
  const struct Detach {
    std::string path;
    ~Detach() { ::umount2(path.c_str(), MNT_DETACH); }
  } detach{mount};
  std::error_code dead;
  fs::directory_iterator listing(mount_point(), dead);
  ASSERT_EQ(dead.value(), ENOTCONN) << "a killed program leaves its mount behind";

  ProgramProcess refused = start({});
  const std::string clear = "fusermount3 -u " + mount;
  EXPECT_EQ(refused.rest(), "quorvelfs: mount point \"" + mount_point().string() +
                                "\" holds a QuorvelFS volume whose program has ended "
                                "(Transport endpoint is not connected); clear it with: " +
                                clear + "\n");
  const int status = refused.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  const ShellResult cleared = shell(clear);
  ASSERT_EQ(cleared.status, 0) << cleared.output;
  ProgramProcess again = start({});
  ASSERT_TRUE(again.read_until(kServingLine)) << again.seen();
  again.signal(SIGINT);
  EXPECT_EQ(again.rest(), "quorvelfs: unmounted " + mount + "\n");
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
