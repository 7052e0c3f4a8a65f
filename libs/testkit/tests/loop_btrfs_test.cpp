/*
 * Mounts a real btrfs volume, works in it, and checks through the mount table and the file system
 * that nothing stays once the LoopBtrfs is destroyed. A second case checks that a failing btrfs
 * command surfaces as an exception carrying the tool's words. Both cases skip on a machine that
 * cannot run them.
 */
#include "qv_testkit/loop_btrfs.hpp"

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <fstream>
#include <string>

#include "qv_testkit/skip.hpp"

namespace qv_testkit {
namespace {

namespace fs = std::filesystem;

constexpr long kBtrfsMagic = 0x9123683E;

// Takes the first two words of each line as device and mount point and drops the rest. The table
// writes blanks in a path as octal escapes, so `mount_point` must hold none to match.
bool listed_in_mount_table(const fs::path& mount_point) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device;
  std::string where;
  std::string rest;
  while (mounts >> device >> where && std::getline(mounts, rest)) {
    if (where == mount_point.string())
      return true;
  }
  return false;
}

TEST(LoopBtrfs, MountsAWritableBtrfsAndLeavesNoMountBehind) {
  QV_SKIP_UNLESS_BTRFS();
  // Lives outside the block so that the path can still be checked after the volume is gone.
  fs::path mount_point;
  {
    const LoopBtrfs volume;
    mount_point = volume.mount_point();
    struct statfs info {};
    ASSERT_EQ(::statfs(mount_point.c_str(), &info), 0);
    EXPECT_EQ(info.f_type, kBtrfsMagic);

    const fs::path subvolume = volume.create_subvolume("inner");
    std::ofstream(subvolume / "file") << "content";
    EXPECT_NE(volume.btrfs({"subvolume", "show", subvolume.string()}).find("inner"),
              std::string::npos);
    EXPECT_TRUE(listed_in_mount_table(mount_point));
  }
  EXPECT_FALSE(listed_in_mount_table(mount_point));
  EXPECT_FALSE(fs::exists(mount_point));
}

TEST(LoopBtrfs, AFailingToolIsNamedWithWhatItSaid) {
  QV_SKIP_UNLESS_BTRFS();
  const LoopBtrfs volume;
  try {
    volume.btrfs({"subvolume", "show", (volume.mount_point() / "missing").string()});
    FAIL() << "showing a missing subvolume succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("btrfs failed: "), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace qv_testkit
