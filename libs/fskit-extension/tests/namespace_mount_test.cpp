// Names of a volume served through a real FUSE mount: what lookups find,
// the control directory, and branch directories that never share an inode
// with the default tree. The engine is filled through its C interface
// directly.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine_side.hpp"
#include "mounted_reads.hpp"
#include "mounted_volume.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

TEST(MountedNames, LookupsFindEachKindAndRefuseWhatIsNotThere) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/d");
  engine.make_node("/d/f", S_IFREG | 0644);
  engine.make_node("/pipe", S_IFIFO | 0644);
  engine.symlink("d/f", "/link");
  engine.make_node("/" + std::string(255, 'n'), S_IFREG | 0644);

  struct Case {
    std::string path;
    mode_t type;  // 0 when the lookup fails
    int error;
  };
  const std::vector<Case> cases = {
      {"d", S_IFDIR, 0},
      {"d/f", S_IFREG, 0},
      {"pipe", S_IFIFO, 0},
      {"link", S_IFLNK, 0},
      {std::string(255, 'n'), S_IFREG, 0},
      {std::string(256, 'n'), 0, ENAMETOOLONG},
      {"missing", 0, ENOENT},
      {"d/f/below", 0, ENOTDIR},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path.substr(0, 40));
    struct ::stat info {};
    const int result = ::lstat((mounted.mount_point() / row.path).c_str(), &info);
    if (row.type == 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, row.error);
    } else {
      ASSERT_EQ(result, 0) << std::strerror(errno);
      EXPECT_EQ(info.st_mode & S_IFMT, row.type);
    }
  }
  struct ::stat directory {};
  struct ::stat file {};
  ASSERT_EQ(::stat((mounted.mount_point() / "d").c_str(), &directory), 0);
  ASSERT_EQ(::stat((mounted.mount_point() / "link").c_str(), &file), 0);
  EXPECT_NE(directory.st_ino, file.st_ino);
  EXPECT_TRUE(S_ISREG(file.st_mode));  // the link was followed to d/f
  std::array<char, 64> target{};
  const ssize_t length =
      ::readlink((mounted.mount_point() / "link").c_str(), target.data(), target.size());
  EXPECT_EQ(std::string(target.data(), static_cast<std::size_t>(std::max<ssize_t>(length, 0))),
            "d/f");
}

TEST(MountedNames, TheControlDirectoryListsTheControlFile) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const fs::path control = mounted.mount_point() / ".quorvelfs";
  struct ::stat info {};
  ASSERT_EQ(::stat(control.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(listing(control), std::multiset<std::string>{"control"});
}

TEST(MountedNames, AFileAndItsBranchCopyAreDifferentInodes) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string branch = engine.make_branch();

  EXPECT_EQ(listing(mounted.mount_point() / "branches").count(branch), 1u);
  const fs::path in_branch = mounted.mount_point() / "branches" / branch / "f";
  struct ::stat original {};
  struct ::stat copy {};
  ASSERT_EQ(::stat((mounted.mount_point() / "f").c_str(), &original), 0) << std::strerror(errno);
  ASSERT_EQ(::stat(in_branch.c_str(), &copy), 0) << std::strerror(errno);
  EXPECT_NE(original.st_ino, copy.st_ino);
  // Looked up again, each keeps its own inode.
  struct ::stat again {};
  ASSERT_EQ(::stat(in_branch.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, copy.st_ino);
  EXPECT_EQ(listing(in_branch.parent_path()).count("f"), 1u);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
