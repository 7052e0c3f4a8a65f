// Interposed namespace operations change real host objects beside the node
// tables. A host path can be swapped for a symbolic link between two of the
// engine's host steps; these tests make that swap at the worst moment and
// check that the engine's change never reaches the link's target.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "fs_test_support.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostCall;
using qv_testkit::HoldPoint;

constexpr Pid kMirroringPid = 10;

struct stat host_lstat(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

class HostMirroringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(victim()) << "not the engine's";
    fs::permissions(victim(), fs::perms(0600));
    core = testing::make_core(testing::interposing_config(dir.path()), host);
    core->register_process_with_groups(kMirroringPid, kMirroringPid, 501, 20, {});
  }

  fs::path victim() const { return dir.path() / "victim"; }

  // Puts a symbolic link to the victim where `path` was.
  void swap_for_link(const fs::path& path) {
    fs::remove_all(path);
    fs::create_symlink(victim(), path);
  }

  void expect_victim_untouched() {
    const struct stat status = host_lstat(victim());
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
  }

  qv_testkit::TempDir dir;
  std::shared_ptr<qv_testkit::HostCallsTwin> host = std::make_shared<qv_testkit::HostCallsTwin>();
  std::unique_ptr<FsCore> core;
};

TEST_F(HostMirroringTest, MkdirSetsModeAndOwnerOnTheDirectoryItMadeOnly) {
  for (const fs::path& made : {dir.path() / "lower/made", dir.path() / "carve/made"}) {
    std::jthread maker;
    auto hold = host->hold_next(HostCall::Mkdirat, made.string(), HoldPoint::After);
    maker =
        std::jthread([&] { static_cast<void>(core->mkdir(kMirroringPid, made.string(), 0777)); });
    ASSERT_TRUE(hold.wait_until_reached()) << made;
    swap_for_link(made);
    hold.release();
    maker.join();
    expect_victim_untouched();
  }
}

TEST_F(HostMirroringTest, SetModeNeverFollowsALinkSwappedInAfterTheCheck) {
  const fs::path file = dir.path() / "lower/file";
  std::ofstream(file) << "lower bytes";
  std::jthread changer;
  auto hold = host->hold_next(HostCall::Fchmodat, file.string());
  changer = std::jthread([&] { ASSERT_TRUE(core->set_mode(kMirroringPid, file.string(), 0666)); });
  ASSERT_TRUE(hold.wait_until_reached());
  swap_for_link(file);
  hold.release();
  changer.join();
  expect_victim_untouched();
}

TEST_F(HostMirroringTest, MirroredModesAndOwnersStillReachTheRealObjects) {
  const fs::path made = dir.path() / "lower/made";
  ASSERT_TRUE(core->mkdir(kMirroringPid, made.string(), 0750));
  EXPECT_EQ(host_lstat(made).st_mode & 07777, 0750u);
  EXPECT_EQ(host_lstat(made).st_uid, ::geteuid() == 0 ? 501u : ::geteuid());
  const fs::path file = dir.path() / "lower/file";
  std::ofstream(file) << "x";
  ASSERT_TRUE(core->set_mode(kMirroringPid, file.string(), 0604));
  EXPECT_EQ(host_lstat(file).st_mode & 07777, 0604u);
}

}  // namespace
}  // namespace quorvelfs_core::vfs
