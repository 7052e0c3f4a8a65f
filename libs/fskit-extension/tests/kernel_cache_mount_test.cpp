// The kernel keeps names, attributes, pages and listings of a mounted volume
// for long; what a control request changes behind its back shows at once all
// the same: after a snapshot, after a branch goes and another comes in its
// place, and after the volume is pointed at another lower tree, with every
// name, size, page and listing read just before, and every name found
// absent.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// quorvelfs-ctl on `mount`: the first field it prints (an id).
std::string cached_ctl_id(const fs::path& mount, const std::string& arguments) {
  const ShellResult result =
      shell(sh_quoted(QV_QUORVELFS_CTL_PROGRAM) + " " + sh_quoted(mount) + " " + arguments);
  EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
  return result.output.substr(0, result.output.find_first_of("\t\n"));
}

// Reads `path` whole and stats it, so the kernel holds its name, attributes
// and pages.
std::string read_into_kernel(const fs::path& path) {
  struct ::stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return qv_testkit::read_file(path);
}

// The names a listing of `directory` shows, sorted; listed twice, so the
// kernel has read the directory whole and keeps it.
std::vector<std::string> cached_listing_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (int round = 0; round < 2; ++round) {
    names.clear();
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(KernelCaches, WhatAControlRequestChangesShowsAtOnce) {
  QV_SKIP_UNLESS_FUSE();
  qv_testkit::TempDir lowers("quorvelfs-cache-lowers");
  for (const char* tree : {"a", "b"})
    fs::create_directories(lowers.path() / tree / "docs");
  qv_testkit::write_file(lowers.path() / "a" / "docs" / "shared.txt", "lower a\n");
  qv_testkit::write_file(lowers.path() / "a" / "docs" / "only-a.txt", "a\n");
  qv_testkit::write_file(lowers.path() / "b" / "docs" / "shared.txt", "lower b, longer\n");
  qv_testkit::write_file(lowers.path() / "b" / "docs" / "only-b.txt", "b\n");
  qv_testkit::write_file(lowers.path() / "b" / "top-b.txt", "b\n");

  const ServedVolume volume(VolumeKind::in_memory, {"--lower", (lowers.path() / "a").string()});
  ASSERT_TRUE(volume.serving()) << volume.output();
  const fs::path mnt = volume.mount_point();

  // A snapshot: the default branch goes on with its own bytes, the branch
  // made from the snapshot shows the old ones.
  qv_testkit::write_file(mnt / "f.txt", "one\n");
  EXPECT_EQ(read_into_kernel(mnt / "f.txt"), "one\n");
  const std::string snapshot = cached_ctl_id(mnt, "snapshot-create --name s");
  qv_testkit::write_file(mnt / "f.txt", "two, longer\n");
  EXPECT_EQ(read_into_kernel(mnt / "f.txt"), "two, longer\n");
  const std::string first = cached_ctl_id(mnt, "branch-create " + snapshot);
  ASSERT_EQ(first.size(), 16u) << first;
  EXPECT_EQ(read_into_kernel(mnt / "branches" / first / "f.txt"), "one\n");
  const auto branches_links = [&] {
    struct ::stat info {};
    EXPECT_EQ(::stat((mnt / "branches").c_str(), &info), 0);
    return info.st_nlink;
  };
  const auto links_with_one = branches_links();
  EXPECT_THAT(cached_listing_of(mnt / "branches"), ::testing::Contains(first));

  // A branch switch: the branch read from goes, another comes; neither
  // the gone name nor the directory's old link count lingers.
  EXPECT_EQ(
      shell(sh_quoted(QV_QUORVELFS_CTL_PROGRAM) + " " + sh_quoted(mnt) + " branch-delete " + first)
          .status,
      0);
  EXPECT_FALSE(fs::exists(mnt / "branches" / first / "f.txt"));
  EXPECT_FALSE(fs::exists(mnt / "branches" / first));
  const std::string second = cached_ctl_id(mnt, "branch-create " + snapshot);
  ASSERT_EQ(second.size(), 16u) << second;
  EXPECT_EQ(read_into_kernel(mnt / "branches" / second / "f.txt"), "one\n");
  EXPECT_EQ(branches_links(), links_with_one);
  const auto branch_names = cached_listing_of(mnt / "branches");
  EXPECT_THAT(branch_names, ::testing::Contains(second));
  EXPECT_THAT(branch_names, ::testing::Not(::testing::Contains(first)));

  // A control request through an attribute: another lower tree. Every name
  // read from the first is withdrawn, and a file read from it shows the
  // new tree's bytes and size.
  EXPECT_EQ(read_into_kernel(mnt / "docs" / "shared.txt"), "lower a\n");
  EXPECT_TRUE(fs::exists(mnt / "docs" / "only-a.txt"));
  // Twice: the kernel keeps a missing name too, in the root as elsewhere.
  for (const fs::path& missing : {mnt / "docs" / "only-b.txt", mnt / "top-b.txt"}) {
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing));
  }
  EXPECT_EQ(cached_listing_of(mnt / "docs"),
            (std::vector<std::string>{"only-a.txt", "shared.txt"}));
  const std::string lower_b = (lowers.path() / "b").string();
  ASSERT_EQ(::setxattr(mnt.c_str(), "user.qfs.overlay", lower_b.data(), lower_b.size(), 0), 0)
      << std::strerror(errno);
  EXPECT_EQ(cached_listing_of(mnt / "docs"),
            (std::vector<std::string>{"only-b.txt", "shared.txt"}));
  EXPECT_TRUE(fs::exists(mnt / "docs" / "only-b.txt"));
  EXPECT_TRUE(fs::exists(mnt / "top-b.txt"));
  EXPECT_FALSE(fs::exists(mnt / "docs" / "only-a.txt"));
  EXPECT_EQ(read_into_kernel(mnt / "docs" / "shared.txt"), "lower b, longer\n");
}

// What a descriptor reads from the start, up to 64 bytes.
std::string switch_test_pread(int fd) {
  std::string bytes(64, '\0');
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// A lower file or directory the volume copied up only because it was read
// shows the new tree at once after the switch, as if it had never been
// read, even while a descriptor holds it open; a file written keeps its
// own bytes.
TEST(KernelCaches, CopiesMadeOnlyToReadGiveWayToTheNewLowerTree) {
  QV_SKIP_UNLESS_FUSE();
  const qv_testkit::TempDir lowers("quorvelfs-switch-lowers");
  const fs::path a = lowers.path() / "a";
  const fs::path b = lowers.path() / "b";
  for (const fs::path& tree : {a, b})
    fs::create_directories(tree / "docs");
  fs::create_directories(a / "gone");
  qv_testkit::write_file(a / "docs" / "read.txt", "lower a\n");
  qv_testkit::write_file(a / "docs" / "written.txt", "a\n");
  qv_testkit::write_file(a / "docs" / "held.txt", "held a\n");
  qv_testkit::write_file(a / "gone" / "deep.txt", "only in a\n");
  qv_testkit::write_file(b / "docs" / "read.txt", "lower b, longer\n");
  qv_testkit::write_file(b / "docs" / "written.txt", "b, longer\n");
  qv_testkit::write_file(b / "docs" / "held.txt", "held b, longer\n");

  const ServedVolume volume(VolumeKind::in_memory, {"--lower", a.string()});
  ASSERT_TRUE(volume.serving()) << volume.output();
  const fs::path mnt = volume.mount_point();

  EXPECT_EQ(qv_testkit::read_file(mnt / "docs" / "read.txt"), "lower a\n");
  EXPECT_EQ(qv_testkit::read_file(mnt / "gone" / "deep.txt"), "only in a\n");
  std::ofstream(mnt / "docs" / "written.txt", std::ios::app) << "mine\n";
  const qv_base::UniqueFd held(::open((mnt / "docs" / "held.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid()) << std::strerror(errno);
  EXPECT_EQ(switch_test_pread(held.get()), "held a\n");

  const std::string lower_b = b.string();
  ASSERT_EQ(::setxattr(mnt.c_str(), "user.qfs.overlay", lower_b.data(), lower_b.size(), 0), 0)
      << std::strerror(errno);

  EXPECT_EQ(fs::file_size(mnt / "docs" / "read.txt"), 16u);
  EXPECT_EQ(qv_testkit::read_file(mnt / "docs" / "read.txt"), "lower b, longer\n");
  EXPECT_FALSE(fs::exists(mnt / "gone" / "deep.txt"));
  EXPECT_FALSE(fs::exists(mnt / "gone"));
  EXPECT_EQ(qv_testkit::read_file(mnt / "docs" / "written.txt"), "a\nmine\n");
  EXPECT_EQ(qv_testkit::read_file(mnt / "docs" / "held.txt"), "held b, longer\n");
}

// A process may hold a directory of the old lower tree across the switch,
// as its working directory or an open descriptor; so may the kernel, for a
// name in the root it withdraws only once the switch is answered. Asked
// about that directory afterwards, the volume reads a path that names
// nothing now, or runs through what is a file now: the directory is stale,
// so the kernel walks a path through it afresh. Never an I/O error.
TEST(KernelCaches, ADirectoryHeldAcrossTheSwitchIsStaleNotAnIoError) {
  QV_SKIP_UNLESS_FUSE();
  const qv_testkit::TempDir lowers("quorvelfs-held-lowers");
  const fs::path a = lowers.path() / "a";
  const fs::path b = lowers.path() / "b";
  fs::create_directories(a / "gone");
  fs::create_directories(a / "filed" / "below");
  fs::create_directories(b);
  qv_testkit::write_file(a / "gone" / "deep.txt", "only in a\n");
  qv_testkit::write_file(b / "filed", "a file in b\n");

  const ServedVolume volume(VolumeKind::in_memory, {"--lower", a.string()});
  ASSERT_TRUE(volume.serving()) << volume.output();
  const fs::path mnt = volume.mount_point();

  EXPECT_EQ(qv_testkit::read_file(mnt / "gone" / "deep.txt"), "only in a\n");
  const auto held_directory = [](const fs::path& path) {
    return qv_base::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  const qv_base::UniqueFd gone = held_directory(mnt / "gone");
  const qv_base::UniqueFd below = held_directory(mnt / "filed" / "below");
  ASSERT_TRUE(gone.valid() && below.valid()) << std::strerror(errno);

  const std::string lower_b = b.string();
  ASSERT_EQ(::setxattr(mnt.c_str(), "user.qfs.overlay", lower_b.data(), lower_b.size(), 0), 0)
      << std::strerror(errno);

  struct ::stat info {};
  for (const int held : {gone.get(), below.get()}) {
    errno = 0;
    EXPECT_EQ(::fstat(held, &info), -1);
    EXPECT_EQ(errno, ESTALE) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(::fstatat(held, "deep.txt", &info, 0), -1);
    EXPECT_EQ(errno, ESTALE) << std::strerror(errno);
  }
  // By their paths, walked afresh: one absent, one below a file.
  errno = 0;
  EXPECT_EQ(::stat((mnt / "gone" / "deep.txt").c_str(), &info), -1);
  EXPECT_EQ(errno, ENOENT) << std::strerror(errno);
  errno = 0;
  EXPECT_EQ(::stat((mnt / "filed" / "below").c_str(), &info), -1);
  EXPECT_EQ(errno, ENOTDIR) << std::strerror(errno);
}

// The kernel's name for the FUSE connection serving `mount`, from the
// mount's device number, and the file that ends it from the kernel's side.
fs::path connection_abort_file(const fs::path& mount) {
  struct ::stat info {};
  if (::stat(mount.c_str(), &info) != 0)
    return {};
  const unsigned connection = (::major(info.st_dev) << 20) | ::minor(info.st_dev);
  return fs::path("/sys/fs/fuse/connections") / std::to_string(connection) / "abort";
}

// A control request withdraws the pages of every file the kernel holds, and
// the kernel lets go of a page only once a read of it is answered. While
// other processes keep reading those files, the volume must answer their
// reads and the control requests alike: a volume that served the request
// and the reads it waits for in turn would stop answering anything.
TEST(KernelCaches, ControlRequestsGoOnWhileReadsOfTheirPagesWait) {
  QV_SKIP_UNLESS_FUSE();
  qv_testkit::TempDir lowers("quorvelfs-busy-lowers");
  constexpr int kFiles = 4;
  constexpr std::size_t kFileBytes = 256 * 1024;
  for (const char* tree : {"a", "b"}) {
    fs::create_directories(lowers.path() / tree / "docs");
    for (int file = 0; file < kFiles; ++file)
      qv_testkit::write_file(lowers.path() / tree / "docs" / ("f" + std::to_string(file)),
                             std::string(kFileBytes, tree[0]));
  }
  const ServedVolume volume(VolumeKind::in_memory, {"--lower", (lowers.path() / "a").string()});
  ASSERT_TRUE(volume.serving()) << volume.output();
  const fs::path mnt = volume.mount_point();
  const fs::path abort_file = connection_abort_file(mnt);

  // Readers that drop the pages they read, so each read asks the volume.
  std::atomic<bool> reading = true;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kFiles; ++reader) {
    readers.emplace_back([&, path = mnt / "docs" / ("f" + std::to_string(reader))] {
      std::string chunk(1 << 16, '\0');
      while (reading) {
        const qv_base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
          continue;
        (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
        while (::read(file.get(), chunk.data(), chunk.size()) > 0) {
        }
      }
    });
  }
  // The volume refuses a switch while a file is open (EIO): only the
  // switches that pass withdraw anything.
  std::atomic<int> rounds = 0;
  std::atomic<int> passed = 0;
  constexpr int kRounds = 150;
  std::thread switcher([&] {
    for (int round = 0; round < kRounds; ++round) {
      const std::string tree = (lowers.path() / (round % 2 == 0 ? "b" : "a")).string();
      if (::setxattr(mnt.c_str(), "user.qfs.overlay", tree.data(), tree.size(), 0) == 0)
        ++passed;
      ++rounds;
    }
  });
  // A switch takes milliseconds, seconds on a loaded machine: one that
  // has not come back in half a minute never will.
  bool answered = true;
  for (int seen = 0; answered && seen < kRounds; seen = rounds) {
    answered = qv_testkit::eventually([&] { return rounds != seen; }, std::chrono::seconds(30));
  }
  if (!answered) {  // let every waiting caller go, so the test can end
    if (!fs::exists(abort_file))
      (void)shell("mount -t fusectl fusectl /sys/fs/fuse/connections");
    qv_testkit::write_file(abort_file, "1");
  }
  switcher.join();
  reading = false;
  for (std::thread& reader : readers)
    reader.join();
  ASSERT_TRUE(answered) << "the volume stopped answering while control requests and reads "
                           "of the pages they withdraw were under way";
  EXPECT_GT(passed.load(), 0) << "no switch passed while files were read";

  const std::string tree_b = (lowers.path() / "b").string();
  ASSERT_EQ(::setxattr(mnt.c_str(), "user.qfs.overlay", tree_b.data(), tree_b.size(), 0), 0)
      << std::strerror(errno);
  EXPECT_EQ(qv_testkit::read_file(mnt / "docs" / "f0"), std::string(kFileBytes, 'b'));
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
