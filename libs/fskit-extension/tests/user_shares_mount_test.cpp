// One user of a mounted volume cannot hold the others back: a user (uid
// 65534) holding as many opens of a lower file as the volume lets it keeps
// root and other users opening, creating, listing and reading, whether the
// mount program was started with the usual soft descriptor limit of 1,024
// or with a hard limit so small that the held files would exhaust it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kHoldingUser = 65534;
constexpr uid_t kOtherUser = 65533;
// More than the volume gives one user, and than the attack that found the
// fault held (1,100).
constexpr int kMostHeldOpens = 1100;

// How a child's run of opens ended: how many it holds, and the errno of the
// open that stopped it (0 when it reached the most it tries).
struct HeldOpensReport {
  int held = 0;
  int stopped_by = 0;
};

// A child process as `uid` (with that gid) that opens `path` to read up to
// `most` times and holds them open until the owner goes. The child may
// hold more descriptors than a shell gives it, so its own limit is not
// what stops it.
class UserHoldingOpens {
 public:
  UserHoldingOpens(uid_t uid, const fs::path& path, int most) {
    int report[2];
    int release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(release[1]);
      const rlimit enough{static_cast<rlim_t>(most) + 64, static_cast<rlim_t>(most) + 64};
      // Raw calls: only this thread exists in the child.
      if (::setrlimit(RLIMIT_NOFILE, &enough) != 0 || ::syscall(SYS_setgroups, 0, nullptr) != 0 ||
          ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
          ::syscall(SYS_setresuid, uid, uid, uid) != 0)
        ::_exit(255);
      HeldOpensReport done;
      for (; done.held < most; ++done.held) {
        if (::open(path.c_str(), O_RDONLY) < 0) {
          done.stopped_by = errno;
          break;
        }
      }
      (void)!::write(report[1], &done, sizeof done);
      char ignored = 0;
      (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_.reset(release[1]);
    const qv_base::UniqueFd reports(report[0]);
    HeldOpensReport got;
    if (pid_ > 0 && ::read(reports.get(), &got, sizeof got) == sizeof got)
      report_ = got;
  }
  UserHoldingOpens(const UserHoldingOpens&) = delete;
  UserHoldingOpens& operator=(const UserHoldingOpens&) = delete;
  ~UserHoldingOpens() {
    release_.reset();
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
  }

  // None when the child failed before it opened anything.
  [[nodiscard]] const std::optional<HeldOpensReport>& report() const { return report_; }

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd release_;
  std::optional<HeldOpensReport> report_;
};

// 0, or the errno of the first step that failed.
int open_create_list_and_stat(const fs::path& root, const std::string& tag) {
  const int read_fd = ::open((root / "shared.txt").c_str(), O_RDONLY);
  if (read_fd < 0)
    return errno;
  char byte = 0;
  const bool read_one = ::read(read_fd, &byte, 1) == 1;
  ::close(read_fd);
  if (!read_one)
    return EIO;
  const int made = ::open((root / ("made-by-" + tag)).c_str(), O_CREAT | O_WRONLY, 0644);
  if (made < 0)
    return errno;
  ::close(made);
  DIR* listing = ::opendir(root.c_str());
  if (listing == nullptr)
    return errno;
  ::closedir(listing);
  struct stat status {};
  if (::stat((root / "shared.txt").c_str(), &status) != 0)
    return errno;
  return 0;
}

// The same steps in a child running as `uid`.
int open_create_list_and_stat_as(uid_t uid, const fs::path& root) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0)
      ::_exit(255);
    ::_exit(open_create_list_and_stat(root, "uid-" + std::to_string(uid)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UserSharesMount : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    QV_SKIP_UNLESS_ROOT();
    std::ofstream(lower_.path() / "shared.txt") << "readable by everyone\n";
    fs::permissions(lower_.path() / "shared.txt", fs::perms(0644));
    fs::permissions(lower_.path(), fs::perms(0777));
  }

  // Serves the lower tree with the mount program started with descriptor
  // limits `soft` and `hard`; everyone may write the volume's root.
  const ServedVolume& serve(rlim_t soft, rlim_t hard) {
    served_.emplace(VolumeKind::in_memory, std::vector<std::string>{"--lower", lower_.path()},
                    std::vector<std::string>{"prlimit", "--nofile=" + std::to_string(soft) + ":" +
                                                            std::to_string(hard)});
    if (served_->serving()) {
      fs::permissions(served_->scratch(), fs::perms::others_exec, fs::perm_options::add);
      fs::permissions(served_->mount_point(), fs::perms(0777));
    }
    return *served_;
  }

  qv_testkit::TempDir lower_{"quorvelfs-user-shares-lower"};
  std::optional<ServedVolume> served_;  // ends before the lower tree goes
};

// As the mount program is usually started: soft 1,024, hard far above.
TEST_F(UserSharesMount, AUserHoldingItsWholeShareKeepsNobodyElseFromOpening) {
  const ServedVolume& served = serve(1024, 20000);
  ASSERT_TRUE(served.serving()) << served.output();
  const fs::path root = served.mount_point();
  const UserHoldingOpens holder(kHoldingUser, root / "shared.txt", kMostHeldOpens);
  ASSERT_TRUE(holder.report());
  EXPECT_EQ(holder.report()->stopped_by, EMFILE) << "held " << holder.report()->held;
  EXPECT_GE(holder.report()->held, 1000);

  EXPECT_EQ(open_create_list_and_stat(root, "root"), 0) << std::strerror(errno);
  EXPECT_EQ(open_create_list_and_stat_as(kOtherUser, root), 0);
}

// A hard limit of 256: the held lower files alone would exhaust it, unless
// the volume keeps them within it.
TEST_F(UserSharesMount, HeldLowerFilesStayWithinASmallDescriptorLimit) {
  const ServedVolume& served = serve(256, 256);
  ASSERT_TRUE(served.serving()) << served.output();
  const fs::path root = served.mount_point();
  const UserHoldingOpens holder(kHoldingUser, root / "shared.txt", kMostHeldOpens);
  ASSERT_TRUE(holder.report());
  EXPECT_EQ(holder.report()->stopped_by, EMFILE) << "held " << holder.report()->held;
  EXPECT_GT(holder.report()->held, 0);

  const UserHoldingOpens other(kOtherUser, root / "shared.txt", kMostHeldOpens);
  ASSERT_TRUE(other.report());
  EXPECT_GT(other.report()->held, 0) << "stopped by " << std::strerror(other.report()->stopped_by);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(open_create_list_and_stat(root, "root-" + std::to_string(round)), 0);
  }
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
