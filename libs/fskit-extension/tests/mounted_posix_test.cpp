// Files and names of a volume served through a real FUSE mount as any POSIX
// program uses them: bytes shared between descriptors, files open across
// removal and rename, executables, and renames across branches.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine_side.hpp"
#include "mounted_reads.hpp"
#include "mounted_volume.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// The node is made through EngineSide and then used only through the mount. One descriptor writes
// and a second one reads the bytes back while both are open. After both close, the size and
// contents are checked again by path, then once more after a truncating rewrite.
TEST(MountedFiles, BytesWrittenThroughOneDescriptorAreReadThroughAnother) {
  QV_SKIP_UNLESS_FUSE();
  // The argument counts blocks of 4096 bytes, so this volume's image is 64 * 4096 = 262144 bytes.
  // The tests that ask for 256 get an image of 1 MiB.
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
  // Both arguments are evaluated before the string is built, so the buffer is already filled when
  // it is copied. A read of up to 32 bytes at offset 6 of the 11 written returns 11 - 6 = 5, which
  // is the length of "world".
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
  // The temporary stream closes at the end of this statement, so its bytes are written out before
  // the file is opened again below. Were the old contents not cut off, the three new bytes would
  // leave "newlo world".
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
  // The name is removed through EngineSide, not by an unlink on the mounted path, while the
  // descriptor from the mount is still open. The tests further down remove open files through the
  // mount itself.
  engine.unlink("/f");
  std::array<char, 16> buffer{};
  const ssize_t got = ::pread(open_file, buffer.data(), buffer.size(), 0);
  // errno is saved straight after the read, before the calls made by the checks can change it.
  const int read_error = errno;
  EXPECT_EQ(got, 4) << std::strerror(read_error);
  // A failed read gives -1, which would turn into a huge length as a size_t. Clamping it to 0
  // yields an empty string, so the check fails with a plain mismatch.
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "kept");
  ::close(open_file);
}

// The errno of a call that answers -1 on failure; 0 when it succeeded.
int error_of(int result) {
  // A call that succeeds need not reset errno, so errno is read only for a negative result. An
  // open that returns descriptor 5 therefore counts as 0, the same as an rmdir that returns 0.
  return result == 0 || result > 0 ? 0 : errno;
}

TEST(MountedPosix, NamesAreMadeRemovedAndRenamedAsOnAnyFileSystem) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  const auto at = [&](const std::string& name) { return (root / name).string(); };
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0) << std::strerror(errno);
  // This file is what makes "d" non-empty for the ENOTEMPTY row.
  std::ofstream(at("d/inside")) << "x";
  ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
  std::ofstream(at("a")) << "from a";
  std::ofstream(at("b")) << "from b";

  struct Case {
    std::string what;
    std::function<int()> call;
    int error;  // expected errno, 0 for success
  };
  // The rows build on each other and must keep their order. The hard link "a2" has to exist before
  // "b" is renamed over "a", or the first file's bytes would be lost. The exchange needs both "a2"
  // and "a", and the last rmdir removes the directory that was moved onto "empty".
  const std::vector<Case> cases = {
      {"rmdir of a non-empty directory", [&] { return ::rmdir(at("d").c_str()); }, ENOTEMPTY},
      {"exclusive create of an existing name",
       [&] { return ::open(at("a").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644); }, EEXIST},
      {"a 255-byte name",
       [&] {
         // A failed open is returned as it is, so that error_of still finds its errno. Otherwise
         // the result of close is returned, which also keeps the descriptor from leaking.
         const int made = ::open(at(std::string(255, 'l')).c_str(), O_CREAT | O_WRONLY, 0644);
         return made < 0 ? made : ::close(made);
       },
       0},
      {"a 256-byte name",
       [&] { return ::open(at(std::string(256, 'l')).c_str(), O_CREAT | O_WRONLY, 0644); },
       ENAMETOOLONG},
      {"mkfifo", [&] { return ::mkfifo(at("fifo").c_str(), 0644); }, 0},
      {"symbolic link", [&] { return ::symlink("a", at("to-a").c_str()); }, 0},
      {"hard link", [&] { return ::link(at("a").c_str(), at("a2").c_str()); }, 0},
      {"rename over a file", [&] { return ::rename(at("b").c_str(), at("a").c_str()); }, 0},
      {"rename over an empty directory",
       [&] {
         ::mkdir(at("moving").c_str(), 0755);
         return ::rename(at("moving").c_str(), at("empty").c_str());
       },
       0},
      {"rename that exchanges the two names",
       [&] {
         // The exchange is expected to be refused with both names left alone. The reads after the
         // loop confirm this: "a" still holds "from b" and "a2" still holds "from a".
         return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, at("a2").c_str(), AT_FDCWD,
                                           at("a").c_str(), RENAME_EXCHANGE));
       },
       EINVAL},
      {"rmdir of an empty directory", [&] { return ::rmdir(at("empty").c_str()); }, 0},
  };
  // The lambdas run only here, once per row and in table order.
  for (const Case& row : cases)
    EXPECT_EQ(error_of(row.call()), row.error) << row.what << ": " << std::strerror(errno);

  EXPECT_TRUE(S_ISFIFO(stat_at(at("fifo")).st_mode));
  std::ifstream replaced(at("a"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "from b");
  EXPECT_FALSE(fs::exists(at("b")));
  // The hard link kept the first a's bytes, and now only its own name.
  EXPECT_EQ(stat_at(at("a2")).st_nlink, 1u);
  std::ifstream linked(at("a2"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(linked), {}), "from a");
  // A new link has to show in the count reported for the existing name, which goes from 1 to 2.
  ASSERT_EQ(::link(at("a2").c_str(), at("a3").c_str()), 0);
  EXPECT_EQ(stat_at(at("a2")).st_nlink, 2u);
  std::array<char, 8> target{};
  // readlink returns the length of the target without a terminating null, so the target "a" gives
  // 1.
  EXPECT_EQ(::readlink(at("to-a").c_str(), target.data(), target.size()), 1);
  const std::vector<std::string> listed = output_lines("ls '" + root.string() + "'");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "fifo"), 1);
}

TEST(MountedPosix, OpenFilesSurviveRemovalAndTheirDirectorysRename) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  ASSERT_EQ(::mkdir((root / "old").c_str(), 0755), 0);
  const std::string file = (root / "old" / "f").string();
  const int open_file = ::open(file.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(open_file, 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(open_file, "before", 6, 0), 6);
  ASSERT_EQ(::rename((root / "old").c_str(), (root / "new").c_str()), 0) << std::strerror(errno);
  // The descriptor was opened under the old directory name. The new text is as long as "before", 6
  // bytes, so it replaces all of it, and the read by the new path shows that both reach the same
  // file.
  ASSERT_EQ(::pwrite(open_file, "after!", 6, 0), 6) << std::strerror(errno);
  std::ifstream moved(root / "new" / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "after!");
  // This append goes through a second, short-lived descriptor that closes before the unlink. The
  // held descriptor must then read 7 bytes, "after!+", from a file without a name.
  std::ofstream(root / "new" / "f", std::ios::app) << "+";

  ASSERT_EQ(::unlink((root / "new" / "f").c_str()), 0) << std::strerror(errno);
  std::array<char, 16> buffer{};
  const ssize_t got = ::pread(open_file, buffer.data(), buffer.size(), 0);
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "after!+");
  ::close(open_file);
  EXPECT_FALSE(fs::exists(root / "new" / "f"));
}

// A directory held open through the default branch's directory is the one
// renamed through the root: what is looked up or made through it is found
// at its new name, as a working directory follows its directory's rename.
TEST(MountedPosix, ADirectoryHeldThroughTheBranchDirectoryFollowsARenameThroughTheRoot) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  ASSERT_EQ(::mkdir((root / "old").c_str(), 0755), 0);
  std::ofstream(root / "old" / "f") << "x";
  const fs::path through_branch = root / "branches" / "0000000000000000" / "old";
  const qv_base::UniqueFd held(::open(through_branch.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(held.valid()) << std::strerror(errno);
  ASSERT_EQ(::rename((root / "old").c_str(), (root / "new").c_str()), 0) << std::strerror(errno);
  struct ::stat info {};
  EXPECT_EQ(::fstatat(held.get(), "f", &info, 0), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdirat(held.get(), "made", 0755), 0) << std::strerror(errno);
  EXPECT_TRUE(fs::is_directory(root / "new" / "made"));
}

// Directories held through both paths below one renamed through one path,
// then its parent renamed through the other: each held directory reaches
// its directory's new place, its file is one inode whichever path reaches
// it, and the old names are gone through both paths.
TEST(MountedPosix, DirectoriesHeldThroughBothPathsFollowRenamesThroughEither) {
  QV_SKIP_UNLESS_FUSE();
  // An empty string stands for the root itself, since root / "" / "x" still names x in the root.
  // The two rows swap which path carries the inner rename and which carries the outer one.
  const struct {
    const char* first_through;  // the path the inner rename goes through
    const char* then_through;   // and that of its parent's rename
  } orders[] = {{"branches/0000000000000000", ""}, {"", "branches/0000000000000000"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::string("first through '") + order.first_through + "'");
    const MountedVolume mounted(256);
    const fs::path root = mounted.mount_point();
    const fs::path branch = root / "branches" / "0000000000000000";
    fs::create_directories(root / "x" / "a" / "sub");
    std::ofstream(root / "x" / "a" / "sub" / "f") << "f";
    const std::vector<fs::path> below = {"a", "a/sub"};
    std::vector<qv_base::UniqueFd> held;
    std::vector<fs::path> held_below;
    for (const fs::path& side : {root, branch}) {
      for (const fs::path& path : below) {
        // The indexes follow this nesting: 0 is a and 1 is a/sub through the root, 2 is a and 3 is
        // a/sub through the branch path. The expected listing at the end relies on it.
        held.emplace_back(::open((side / "x" / path).c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(held.back().valid()) << (side / "x" / path) << ": " << std::strerror(errno);
        held_below.push_back(path);
      }
    }
    const fs::path first = root / order.first_through;
    ASSERT_EQ(::rename((first / "x" / "a").c_str(), (first / "x" / "b").c_str()), 0)
        << std::strerror(errno);
    // Only the old name is looked up here, so the new one stays untouched until the held
    // directories have been used.
    for (const fs::path& side : {root, branch})
      EXPECT_FALSE(fs::exists(side / "x" / "a")) << side;
    const fs::path then = root / order.then_through;
    ASSERT_EQ(::rename((then / "x").c_str(), (then / "y").c_str()), 0) << std::strerror(errno);

    // Each makes a file by its own path before anything is looked up
    // through the new names, which would give it its new path afresh.
    for (std::size_t i = 0; i < held.size(); ++i) {
      const std::string made = "made" + std::to_string(i);
      const qv_base::UniqueFd file(
          ::openat(held[i].get(), made.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644));
      EXPECT_TRUE(file.valid()) << held_below[i] << " #" << i << ": " << std::strerror(errno);
    }
    struct ::stat file {};
    ASSERT_EQ(::stat((root / "y" / "b" / "sub" / "f").c_str(), &file), 0) << std::strerror(errno);
    for (std::size_t i = 0; i < held.size(); ++i) {
      // For "a" the relative path is ".", giving y/b/./made0, and for "a/sub" it is "sub", giving
      // y/b/sub/made1.
      const fs::path made = fs::path("y") / "b" / held_below[i].lexically_relative("a") /
                            ("made" + std::to_string(i));
      for (const fs::path& side : {root, branch})
        EXPECT_TRUE(fs::is_regular_file(side / made)) << (side / made);
      // The file f lies only in sub, so the inode comparison applies to the handles of a/sub
      // alone.
      if (held_below[i] != "a/sub")
        continue;
      struct ::stat through_held {};
      ASSERT_EQ(::fstatat(held[i].get(), "f", &through_held, 0), 0) << std::strerror(errno);
      EXPECT_EQ(through_held.st_ino, file.st_ino);
    }
    struct ::stat through_branch {};
    ASSERT_EQ(::stat((branch / "y" / "b" / "sub" / "f").c_str(), &through_branch), 0);
    EXPECT_EQ(through_branch.st_ino, file.st_ino);
    for (const fs::path& side : {root, branch}) {
      EXPECT_FALSE(fs::exists(side / "x")) << side;
      // Handles 0 and 2 made their files in b, while made1 and made3 went into sub and so do not
      // appear in this listing.
      EXPECT_EQ(output_lines("ls '" + (side / "y" / "b").string() + "'"),
                (std::vector<std::string>{"made0", "made2", "sub"}))
          << side;
    }
  }
}

TEST(MountedPosix, AFileCreatedExecutableRuns) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const std::string script = (mounted.mount_point() / "script").string();
  const int made = ::open(script.c_str(), O_CREAT | O_WRONLY, 0755);
  ASSERT_GE(made, 0);
  const std::string body = "#!/bin/sh\nexit 7\n";
  // The descriptor must be closed before the script is run, because Linux refuses to execute a
  // file that is open for writing. The mode check below assumes a umask such as 022, which takes
  // no bits away from 0755.
  ASSERT_EQ(::write(made, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(made);
  EXPECT_EQ(stat_at(script).st_mode & 0777, 0755u);
  // system returns a wait status, from which the exit code is taken. A shell that cannot run the
  // script reports 126 or 127, so 7 shows that the script's own body ran.
  EXPECT_EQ(WEXITSTATUS(std::system(script.c_str())), 7);
}

TEST(MountedPosix, ManyOpenRemoveCloseCyclesLeaveNoHandlesBehind) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  // The engine allows a user 1024 open handles: any left behind would stop the
  // cycles well before the end.
  for (int cycle = 0; cycle < 2000; ++cycle) {
    const std::string path = (mounted.mount_point() / ("f" + std::to_string(cycle))).string();
    const int file = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(file, 0) << "cycle " << cycle << ": " << std::strerror(errno);
    ASSERT_EQ(::write(file, "x", 1), 1) << "cycle " << cycle;
    // The name goes while the descriptor is still open, so the close that follows has to release
    // the handle of a file that no path reaches any more.
    ASSERT_EQ(::unlink(path.c_str()), 0) << "cycle " << cycle;
    ::close(file);
  }
}

TEST(MountedPosix, ARenameAcrossBranchesIsRefused) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string branch = engine.make_branch();
  const fs::path in_branch = mounted.mount_point() / "branches" / branch;
  EXPECT_EQ(::rename((mounted.mount_point() / "f").c_str(), (in_branch / "g").c_str()), -1);
  EXPECT_EQ(errno, EXDEV);  // as between two mounts, so mv copies
  // Each side writes its own bytes and reads them back.
  {
    // The inner block closes both streams, and so writes out their bytes, before either file is
    // read. The texts differ so that a write landing on the wrong side would show.
    std::ofstream(mounted.mount_point() / "f") << "default";
    std::ofstream(in_branch / "f") << "branch";
  }
  std::ifstream original(mounted.mount_point() / "f");
  std::ifstream copy(in_branch / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(original), {}), "default");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "branch");
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
