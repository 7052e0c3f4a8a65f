// Volumes served through a real FUSE mount: attributes, statistics, other
// users, two mounts at once, and a whole service's life ended by a signal
// or an outside unmount. Skipped where /dev/fuse or fusermount3 is missing.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mounted_volume.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/unary.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_platform/fskit/fuse_mount.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_testkit/fskit_fakes.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "scripted_core_calls.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
namespace fskit = qv_platform::fskit;

constexpr uid_t kOtherUser = 1000;

struct ChildOutcome {
  pid_t pid = -1;
  int error = 0;  // 0 when the action succeeded, else its errno
};

// Runs `action` in a child switched to `uid` (and the same gid).
ChildOutcome as_user(uid_t uid, const std::function<bool()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Raw calls: only this thread exists in the child, and glibc's wrappers
    // would try to reach the parent's other threads.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0)
      ::_exit(255);
    ::_exit(action() ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {child, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct ::stat stat_of(const fs::path& path) {
  struct ::stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}

TEST(Mount, TheRootAnswersItsAttributes) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const struct ::stat root = stat_of(mounted.mount_point());
  EXPECT_TRUE(S_ISDIR(root.st_mode));
  EXPECT_EQ(root.st_mode & 07777, 0755u);
  EXPECT_EQ(root.st_uid, 0u);
  EXPECT_EQ(root.st_gid, 0u);
  EXPECT_GE(root.st_nlink, 1u);
}

TEST(Mount, DfReportsTheImagesCapacityInBlocks) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(300);
  struct ::statvfs info {};
  ASSERT_EQ(::statvfs(mounted.mount_point().c_str(), &info), 0);
  EXPECT_EQ(info.f_bsize, 4096u);
  EXPECT_EQ(info.f_frsize, 4096u);
  EXPECT_EQ(info.f_blocks, 300u);
  EXPECT_EQ(info.f_bavail, 300u);
  EXPECT_EQ(info.f_files, 10000u);
  EXPECT_EQ(info.f_namemax, 255u);
}

// Attribute values live in the mount program's memory, so they take room
// from the volume's size as file bytes do.
TEST(Mount, AttributeValuesTakeRoomInDfAndPastTheSizeAreNoSpace) {
  QV_SKIP_UNLESS_FUSE();
  constexpr std::size_t kBlocks = 16;
  const MountedVolume mounted(kBlocks);
  const fs::path file = mounted.mount_point() / "f";
  std::ofstream(file).close();
  const std::string value(40 << 10, 'v');  // fits the volume once, not twice
  ASSERT_EQ(::setxattr(file.c_str(), "user.a", value.data(), value.size(), 0), 0)
      << std::strerror(errno);
  struct ::statvfs info {};
  ASSERT_EQ(::statvfs(mounted.mount_point().c_str(), &info), 0);
  EXPECT_LE(info.f_bavail, kBlocks - value.size() / 4096);
  EXPECT_EQ(::setxattr(file.c_str(), "user.b", value.data(), value.size(), 0), -1);
  EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
}

TEST(Mount, ChmodAndChownOfTheRootReachTheEngine) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  ASSERT_EQ(::chmod(mounted.mount_point().c_str(), 0700), 0) << std::strerror(errno);
  EXPECT_EQ(stat_of(mounted.mount_point()).st_mode & 07777, 0700u);
  EXPECT_EQ(mounted.engine_mode_and_owner().first & 07777, 0700u);

  QV_SKIP_UNLESS_ROOT();
  ASSERT_EQ(::chown(mounted.mount_point().c_str(), 1234, 5678), 0) << std::strerror(errno);
  const struct ::stat owned = stat_of(mounted.mount_point());
  EXPECT_EQ(owned.st_uid, 1234u);
  EXPECT_EQ(owned.st_gid, 5678u);
  EXPECT_EQ(mounted.engine_mode_and_owner().second, 1234u);
  // A group change alone keeps the owner.
  ASSERT_EQ(::chown(mounted.mount_point().c_str(), static_cast<uid_t>(-1), 42), 0);
  EXPECT_EQ(stat_of(mounted.mount_point()).st_uid, 1234u);
}

TEST(Mount, AnotherUserIsHeldToTheModesAndServedAsItself) {
  QV_SKIP_UNLESS_FUSE();
  QV_SKIP_UNLESS_ROOT();
  const MountedVolume mounted(64);
  const std::string root = mounted.mount_point();
  // Let the other user reach the mount point through the private scratch directory.
  fs::permissions(mounted.mount_point().parent_path(), fs::perms::others_exec,
                  fs::perm_options::add);
  const auto registered_as = [&](pid_t pid) {
    std::vector<std::vector<std::int64_t>> ids;
    for (const RecordedCall& call : mounted.core().calls_of(Call::register_process))
      if (call.pid == static_cast<std::uint32_t>(pid))
        ids.push_back(call.values);
    return ids;
  };

  // The mount serves every user, and holds each to the modes: the root is
  // root's, so another user may look at it but not change it.
  const ChildOutcome chmod = as_user(kOtherUser, [&] { return ::chmod(root.c_str(), 0751) == 0; });
  EXPECT_EQ(chmod.error, EPERM) << std::strerror(chmod.error);
  EXPECT_EQ(mounted.engine_mode_and_owner().first & 07777, 0755u);

  // What the user may do reaches the engine as that user's process.
  const fs::path mine = mounted.mount_point() / "mine";
  ASSERT_EQ(::mkdir(mine.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
  const ChildOutcome made = as_user(kOtherUser, [&] {
    return ::mkdir((mine / "theirs").c_str(), 0700) == 0 &&
           ::chmod((mine / "theirs").c_str(), 0750) == 0;
  });
  EXPECT_EQ(made.error, 0) << std::strerror(made.error);
  EXPECT_THAT(registered_as(made.pid),
              ::testing::ElementsAre(std::vector<std::int64_t>{0, kOtherUser, kOtherUser}));
  const struct ::stat theirs = stat_of(mine / "theirs");
  EXPECT_EQ(theirs.st_uid, kOtherUser);
  EXPECT_EQ(theirs.st_mode & 07777, 0750u);
}

TEST(Mount, TwoVolumesAtOnceStayApart) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume first(64);
  const MountedVolume second(128);
  ASSERT_EQ(::chmod(first.mount_point().c_str(), 0711), 0);
  EXPECT_EQ(stat_of(first.mount_point()).st_mode & 07777, 0711u);
  EXPECT_EQ(stat_of(second.mount_point()).st_mode & 07777, 0755u);
  struct ::statvfs a {
  }, b{};
  ASSERT_EQ(::statvfs(first.mount_point().c_str(), &a), 0);
  ASSERT_EQ(::statvfs(second.mount_point().c_str(), &b), 0);
  EXPECT_EQ(a.f_blocks, 64u);
  EXPECT_EQ(b.f_blocks, 128u);
  EXPECT_NE(first.volume().core_handle(), second.volume().core_handle());
}

// The service stand-in in a child process, with its standard output.
class ServiceProcess {
 public:
  ServiceProcess(const fs::path& image, const fs::path& mount_point) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::execl(QV_FSKIT_TEST_SERVICE, QV_FSKIT_TEST_SERVICE, image.c_str(), mount_point.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    output_.reset(pipe_fds[0]);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }

  // The next line of output; empty at its end.
  std::string line() {
    std::string text;
    char c = 0;
    while (::read(output_.get(), &c, 1) == 1 && c != '\n')
      text += c;
    return text;
  }
  std::string rest() {
    std::string text;
    for (std::string next = line(); !next.empty(); next = line())
      text += next + "\n";
    return text;
  }
  void signal(int number) const { ::kill(pid_, number); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd output_;
};

class ServiceLife : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    image_ = dir_.path() / "volume.img";
    mount_point_ = dir_.path() / "mnt";
    fs::create_directory(mount_point_);
  }
  qv_testkit::TempDir dir_{"quorvelfs-service"};
  fs::path image_;
  fs::path mount_point_;
};

TEST_P(ServiceLife, AStopSignalUnmountsAndDestroysTheEngine) {
  write_image(image_, 64, std::string(kInMemoryBackstoreMarker));
  ServiceProcess service(image_, mount_point_);
  ASSERT_EQ(service.line(), "mounted");
  EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point_), true);
  EXPECT_TRUE(S_ISDIR(stat_of(mount_point_).st_mode));

  service.signal(GetParam());
  EXPECT_THAT(service.rest(), ::testing::MatchesRegex("engine [0-9]+ destroyed\nstopped\n"));
  const int status = service.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point_), false);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceLife, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

TEST_F(ServiceLife, AnOutsideUnmountEndsTheServiceOfAnOffloadedVolume) {
  QV_SKIP_UNLESS_ROOT();
  write_image(image_, 64, "no marker here");
  ServiceProcess service(image_, mount_point_);
  ASSERT_EQ(service.line(), "mounted");
  EXPECT_TRUE(S_ISDIR(stat_of(mount_point_).st_mode));

  ASSERT_EQ(::umount2(mount_point_.c_str(), 0), 0) << std::strerror(errno);
  EXPECT_THAT(service.rest(), ::testing::MatchesRegex("engine [0-9]+ destroyed\nstopped\n"));
  const int status = service.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
