#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/fake_sandbox.hpp"
#include "qv_platform/sandbox.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_platform::sandbox::FakeSandbox;
using qv_platform::sandbox::RecordedSandbox;

// A child process that runs `before_waiting` and then blocks until the
// parent lets it go; the child's own children die with it through the pipe.
class WaitingChild {
 public:
  template <class Setup>
  explicit WaitingChild(Setup before_waiting) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char status = before_waiting() ? 'y' : 'n';
      (void)::write(ready[1], &status, 1);
      char ignored;
      while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_.reset(release[1]);
    char status = 'n';
    (void)::read(ready[0], &status, 1);
    ::close(ready[0]);
    setup_succeeded_ = status == 'y';
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;
  ~WaitingChild() {
    release_.reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool setup_succeeded() const { return setup_succeeded_; }

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd release_;
  bool setup_succeeded_ = false;
};

TEST(RecordedSandbox, AnotherProcessSeesTheProfileAProcessAppliedToItself) {
  const qv_testkit::TempDir scratch("qv-sandbox");
  RecordedSandbox sandbox(scratch.path() / "records");

  const WaitingChild confined(
      [&] { return sandbox.init("(version 1)(deny default)").has_value(); });
  ASSERT_TRUE(confined.setup_succeeded());

  EXPECT_TRUE(sandbox.check(confined.pid()));
  EXPECT_EQ(sandbox.recorded_profile(confined.pid()), "(version 1)(deny default)");
  EXPECT_FALSE(sandbox.check(::getpid())) << "the parent was never confined";
}

TEST(RecordedSandbox, ChildrenOfAConfinedProcessAreConfined) {
  const qv_testkit::TempDir scratch("qv-sandbox");
  RecordedSandbox sandbox(scratch.path() / "records");
  pid_t grandchild = -1;
  int grandchild_pipe[2];
  ASSERT_EQ(::pipe2(grandchild_pipe, O_CLOEXEC), 0);

  const WaitingChild confined([&] {
    if (!sandbox.init("(version 1)"))
      return false;
    const pid_t inner = ::fork();
    if (inner == 0) {
      ::pause();  // ended by the parent below
      ::_exit(0);
    }
    return ::write(grandchild_pipe[1], &inner, sizeof inner) == sizeof inner;
  });
  ASSERT_TRUE(confined.setup_succeeded());
  ASSERT_EQ(::read(grandchild_pipe[0], &grandchild, sizeof grandchild), sizeof grandchild);
  ::close(grandchild_pipe[0]);
  ::close(grandchild_pipe[1]);

  EXPECT_TRUE(sandbox.check(grandchild));
  EXPECT_EQ(sandbox.recorded_profile(grandchild), std::nullopt)
      << "the record belongs to the process that applied the profile";
  ::kill(grandchild, SIGKILL);
}

TEST(RecordedSandbox, RecordOfAnEarlierProcessUnderTheSamePidDoesNotCount) {
  const qv_testkit::TempDir scratch("qv-sandbox");
  const auto records = scratch.path() / "records";
  std::filesystem::create_directory(records);
  std::ofstream(records / std::to_string(::getpid())) << "1\n(version 1)";

  const RecordedSandbox sandbox(records);
  EXPECT_FALSE(sandbox.check(::getpid()));
  EXPECT_FALSE(sandbox.check(0));
  EXPECT_FALSE(sandbox.check(-5));
}

TEST(RecordedSandbox, RecordsBehindASymbolicLinkAreRefused) {
  const qv_testkit::TempDir scratch("qv-sandbox");
  std::filesystem::create_directory(scratch.path() / "elsewhere");
  std::filesystem::create_directory_symlink(scratch.path() / "elsewhere", scratch.path() / "link");
  RecordedSandbox sandbox(scratch.path() / "link");

  const WaitingChild child([&] { return sandbox.init("(version 1)").has_value(); });

  EXPECT_FALSE(child.setup_succeeded());
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "elsewhere"));
}

TEST(FakeSandbox, AnswersForMarkedPidsAndKeepsAppliedProfiles) {
  FakeSandbox sandbox;
  sandbox.mark_sandboxed(42);
  ASSERT_TRUE(sandbox.init("(version 1)"));

  EXPECT_TRUE(sandbox.check(42));
  EXPECT_FALSE(sandbox.check(43));
  EXPECT_EQ(sandbox.applied_profiles(), std::vector<std::string>{"(version 1)"});
}

}  // namespace
