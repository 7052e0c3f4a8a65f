/*
 * Checks how sandbox records carry across processes. A forked child applies a profile to itself
 * through init(), and the test process then asks check() and recorded_profile() about its pid, so
 * the answers have to travel through the records directory rather than through memory. Further
 * cases cover a process forked after init(), a hand-written record and a records path that is a
 * symbolic link.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/sandbox.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_platform::sandbox::RecordedSandbox;
using qv_testkit::ForkedChild;

TEST(RecordedSandbox, AnotherProcessSeesTheProfileAProcessAppliedToItself) {
  const qv_testkit::TempDir scratch("qv-sandbox");
  RecordedSandbox sandbox(scratch.path() / "records");

  const ForkedChild confined([&] { return sandbox.init("(version 1)(deny default)").has_value(); });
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

  const ForkedChild confined([&] {
    if (!sandbox.init("(version 1)"))
      return false;
    // Forked after init(), so the inner process is confined by descent, without calling init()
    // itself.
    const pid_t inner = ::fork();
    if (inner == 0) {
      ::pause();  // ended by the parent below
      ::_exit(0);
    }
    // The child has its own copy of `grandchild` after the fork, so the pid goes back through the
    // pipe, which was opened beforehand.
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
  // Names a record after this live pid without calling init(): a matching file name alone must not
  // make check() answer true.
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

  const ForkedChild child([&] { return sandbox.init("(version 1)").has_value(); });

  EXPECT_FALSE(child.setup_succeeded());
  // The refusal leaves nothing behind in the directory the link points to.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "elsewhere"));
}

}  // namespace
