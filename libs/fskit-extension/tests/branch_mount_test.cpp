// Snapshots and branches of a mounted volume, driven with quorvelfs-ctl
// while a file stays open for writing: each branch keeps its own bytes,
// deleting a branch leaves open files working, and the lower tree is never
// written. On an offloaded volume a branch reads the snapshot's bytes after
// the default branch rewrote them, and cannot take new space.

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

using qv_testkit::read_file;

// Runs quorvelfs-ctl on `mount`; its first output field (an id).
std::string ctl_id(const fs::path& mount, const std::string& arguments) {
  const ShellResult result =
      shell(sh_quoted(QV_QUORVELFS_CTL_PROGRAM) + " " + sh_quoted(mount) + " " + arguments);
  EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
  return result.output.substr(0, result.output.find_first_of("\t\n"));
}

std::string checksums_of(const fs::path& root) {
  return shell("cd " + sh_quoted(root) +
               " && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum")
      .output;
}

// A file on the mount held open for appending for the whole test.
class HeldWriter {
 public:
  explicit HeldWriter(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
  [[nodiscard]] bool write(const std::string& text) const {
    return ::write(fd_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  qv_base::UniqueFd fd_;
};

TEST(BranchSwitches, EachBranchKeepsItsOwnBytesWhileAFileStaysOpen) {
  QV_SKIP_UNLESS_FUSE();
  qv_testkit::TempDir lower_dir("quorvelfs-lower");
  const fs::path lower = lower_dir.path();
  fs::create_directories(lower / "src");
  std::ofstream(lower / "src" / "main.c") << "int main(void) { return 0; }\n";
  std::ofstream(lower / "README") << "lower\n";
  const std::string lower_sums = checksums_of(lower);

  const ServedVolume volume(VolumeKind::in_memory, {"--lower", lower.string()});
  ASSERT_TRUE(volume.serving()) << volume.output();
  const fs::path mnt = volume.mount_point();
  const HeldWriter log(mnt / "log.txt");
  ASSERT_TRUE(log.write("before\n"));

  const std::string snapshot = ctl_id(mnt, "snapshot-create --name moment");
  ASSERT_TRUE(log.write("during\n"));
  const std::string branch = ctl_id(mnt, "branch-create " + snapshot + " --name work");
  ASSERT_EQ(branch.size(), 16u) << branch;
  ASSERT_TRUE(log.write("after\n"));
  std::ofstream(mnt / "src" / "main.c", std::ios::app) << "// default only\n";

  const fs::path in_branch = mnt / "branches" / branch;
  EXPECT_EQ(read_file(in_branch / "log.txt"), "before\n");
  EXPECT_EQ(read_file(mnt / "log.txt"), "before\nduring\nafter\n");
  EXPECT_EQ(read_file(in_branch / "src" / "main.c"), "int main(void) { return 0; }\n");

  std::ofstream(in_branch / "branch-only.txt") << "mine\n";
  std::ofstream(in_branch / "README", std::ios::app) << "branch\n";
  EXPECT_EQ(read_file(in_branch / "branch-only.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(mnt / "branch-only.txt"));
  EXPECT_EQ(read_file(mnt / "README"), "lower\n");
  EXPECT_EQ(read_file(in_branch / "README"), "lower\nbranch\n");

  // Another branch comes and goes; the open file goes on working.
  const std::string other = ctl_id(mnt, "branch-create " + snapshot + " --name other");
  ctl_id(mnt, "branch-delete " + other);
  EXPECT_FALSE(fs::exists(mnt / "branches" / other));
  ASSERT_TRUE(log.write("still open\n"));
  EXPECT_EQ(read_file(mnt / "log.txt"), "before\nduring\nafter\nstill open\n");
  EXPECT_EQ(read_file(in_branch / "log.txt"), "before\n");

  EXPECT_EQ(checksums_of(lower), lower_sums);
}

TEST(OffloadedBranches, ABranchReadsTheSnapshotsBytesAndCannotTakeNewSpace) {
  QV_SKIP_UNLESS_FUSE();
  const ServedVolume volume(VolumeKind::offloaded);
  ASSERT_TRUE(volume.serving()) << volume.output();
  const fs::path mnt = volume.mount_point();
  const std::string old_bytes(3 * 4096 + 100, 'o');
  std::ofstream(mnt / "data.bin", std::ios::binary) << old_bytes;

  const std::string snapshot = ctl_id(mnt, "snapshot-create");
  const std::string branch = ctl_id(mnt, "branch-create " + snapshot);
  {
    std::fstream rewrite(mnt / "data.bin", std::ios::binary | std::ios::in | std::ios::out);
    rewrite.seekp(5000);
    rewrite << std::string(3000, 'N');
  }
  std::string new_bytes = old_bytes;
  new_bytes.replace(5000, 3000, std::string(3000, 'N'));
  EXPECT_EQ(read_file(mnt / "data.bin"), new_bytes);
  EXPECT_EQ(read_file(mnt / "branches" / branch / "data.bin"), old_bytes);

  // The device has one region, the default branch's: a branch's write
  // that needs space is refused.
  const fs::path fresh = mnt / "branches" / branch / "fresh.bin";
  const qv_base::UniqueFd file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_GE(file.get(), 0) << std::strerror(errno);
  EXPECT_EQ(::write(file.get(), "x", 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
