// Names and listings of a volume served through a real FUSE mount: what
// lookups find, directories listed whole or in small pieces, the control
// directory, and branch directories that never share an inode with the
// default tree. The engine is filled through its C interface directly.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "mounted_volume.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// The engine behind a mounted volume, reached without the mount.
class EngineSide {
 public:
  explicit EngineSide(const QuorvelFsVolume& volume) : handle_(volume.core_handle()) {
    EXPECT_EQ(qf_register_process(handle_, 7, 0, 0, 0, &pid_), 0);
  }
  void mkdir(const std::string& path) const {
    ASSERT_EQ(qf_mkdir(handle_, pid_, path.c_str(), 0755), 0) << path;
  }
  void make_node(const std::string& path, std::uint32_t mode) const {
    ASSERT_EQ(qf_mknod(handle_, pid_, path.c_str(), mode, 0), 0) << path;
  }
  void symlink(const std::string& target, const std::string& path) const {
    ASSERT_EQ(qf_symlink(handle_, pid_, target.c_str(), path.c_str()), 0) << path;
  }
  void unlink(const std::string& path) const {
    ASSERT_EQ(qf_unlink(handle_, pid_, path.c_str()), 0) << path;
  }
  // A branch made from a snapshot of the default tree, as its directory name.
  [[nodiscard]] std::string make_branch() const {
    const auto engine = quorvelfs_ffi::engine_registry().get_core(handle_);
    const auto snapshot = engine->snapshot_create(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    const auto branch = engine->branch_create_from_snapshot_with_policy(*snapshot, std::nullopt,
                                                                        std::nullopt, std::nullopt);
    EXPECT_TRUE(branch.has_value());
    return branch->to_string();
  }

 private:
  std::uint64_t handle_;
  std::uint32_t pid_ = 0;
};

// The names of `directory` but "." and "..", read with readdir.
std::multiset<std::string> listing(const fs::path& directory) {
  std::multiset<std::string> names;
  DIR* stream = ::opendir(directory.c_str());
  EXPECT_NE(stream, nullptr) << directory << ": " << std::strerror(errno);
  if (stream == nullptr)
    return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(stream);
  return names;
}

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::array<char, 256> chunk{};
  while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
    output += chunk.data();
  if (pipe != nullptr)
    ::pclose(pipe);
  return output;
}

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

TEST(MountedNames, ABigDirectoryOfLongNamesListsCompletely) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/big");
  constexpr int kEntries = 3000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string suffix = std::to_string(i);
    engine.make_node("/big/" + std::string(200 - suffix.size(), 'x') + suffix, S_IFREG | 0644);
  }
  const std::string big = (mounted.mount_point() / "big").string();
  EXPECT_EQ(listing(big).size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(output_of("ls '" + big + "' | wc -l"), std::to_string(kEntries) + "\n");
  EXPECT_EQ(output_of("find '" + big + "' -mindepth 1 | wc -l"), std::to_string(kEntries) + "\n");
}

TEST(MountedNames, AListingReadInSmallPiecesResumesWhereItStopped) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  std::multiset<std::string> expected = {"branches"};
  for (int i = 0; i < 100; ++i) {
    engine.make_node("/entry-" + std::to_string(i), S_IFREG | 0644);
    expected.insert("entry-" + std::to_string(i));
  }
  // getdents64 with room for a few entries at a time.
  {
    const int directory = ::open(mounted.mount_point().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    std::multiset<std::string> seen;
    std::array<char, 160> buffer{};
    for (long got;
         (got = ::syscall(SYS_getdents64, directory, buffer.data(), buffer.size())) > 0;) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
          seen.insert(name);
        at += entry->d_reclen;
      }
    }
    ::close(directory);
    EXPECT_EQ(seen, expected);
  }
  // A position kept with telldir resumes a listing opened afresh.
  {
    DIR* first = ::opendir(mounted.mount_point().c_str());
    ASSERT_NE(first, nullptr);
    std::multiset<std::string> seen;
    for (int i = 0; i < 30; ++i) {
      const dirent* entry = ::readdir(first);
      ASSERT_NE(entry, nullptr);
      if (std::string name = entry->d_name; name != "." && name != "..")
        seen.insert(name);
    }
    const long position = ::telldir(first);
    ::closedir(first);
    DIR* second = ::opendir(mounted.mount_point().c_str());
    ASSERT_NE(second, nullptr);
    ::seekdir(second, position);
    while (const dirent* entry = ::readdir(second))
      if (std::string name = entry->d_name; name != "." && name != "..")
        seen.insert(name);
    ::closedir(second);
    EXPECT_EQ(seen, expected);
  }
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

TEST(MountedFiles, BytesWrittenThroughOneDescriptorAreReadThroughAnother) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string path = (mounted.mount_point() / "f").string();
  const int writer = ::open(path.c_str(), O_WRONLY);
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  // The read-only open came last; writes still reach the file.
  ASSERT_EQ(::pwrite(writer, "hello world", 11, 0), 11) << std::strerror(errno);
  std::array<char, 32> buffer{};
  EXPECT_EQ(std::string(buffer.data(),
                        static_cast<std::size_t>(::pread(reader, buffer.data(), buffer.size(), 6))),
            "world");
  ::close(writer);
  ::close(reader);

  struct ::stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 11);
  std::ifstream again(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "hello world");
  std::ofstream(path, std::ios::trunc) << "new";
  std::ifstream truncated(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(truncated), {}), "new");
}

TEST(MountedFiles, AFileRemovedWhileOpenStaysReadable) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string path = (mounted.mount_point() / "f").string();
  std::ofstream(path) << "kept";
  const int open_file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(open_file, 0);
  engine.unlink("/f");
  std::array<char, 16> buffer{};
  const ssize_t got = ::pread(open_file, buffer.data(), buffer.size(), 0);
  const int read_error = errno;
  EXPECT_EQ(got, 4) << std::strerror(read_error);
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "kept");
  ::close(open_file);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
