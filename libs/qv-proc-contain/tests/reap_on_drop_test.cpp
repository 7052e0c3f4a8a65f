#include "qv_proc_contain/reap_on_drop.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <qv_testkit/eventually.hpp>
#include <qv_testkit/process_census.hpp>
#include "qv_proc_contain/command.hpp"
#include "qv_trace/capture.hpp"

namespace {

using qv_proc_contain::Child;
using qv_proc_contain::Command;
using qv_proc_contain::Stdio;
using qv_proc_contain::reap_on_drop::ReapOnDrop;
using qv_testkit::eventually;

bool exists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name)
      return true;
  }
  return false;
}

Child spawn(Command command) {
  auto child = command.spawn();
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

TEST(ReapOnDrop, ReapsAnExitedChildAtOnce) {
  const pid_t pid = [] {
    ReapOnDrop holder(spawn(Command("true")));
    siginfo_t info{};
    // Wait for the exit without collecting it, so that the holder must.
    EXPECT_EQ(::waitid(P_PID, holder.child().pid(), &info, WEXITED | WNOWAIT), 0);
    return holder.child().pid();
  }();
  // Reaped by the drop itself: no thread could have done it in between.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(thread_named("qv-reap-" + std::to_string(pid)));
}

TEST(ReapOnDrop, HandsARunningChildToAReaperThread) {
  pid_t pid = 0;
  {
    // It runs until the test ends it: one that ended by itself before the
    // drop, or before the reaper thread was seen, would prove nothing.
    ReapOnDrop holder(spawn(std::move(Command("sleep").arg("60"))));
    pid = holder.child().pid();
  }
  EXPECT_TRUE(exists(pid)) << "the child must not be killed";
  EXPECT_TRUE(eventually([&] { return thread_named("qv-reap-" + std::to_string(pid)); }));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !exists(pid); })) << "child " << pid << " was not reaped";
}

TEST(ReapOnDrop, ReaperClosesStandardInputSoAReaderCanFinish) {
  pid_t pid = 0;
  {
    ReapOnDrop holder(
        spawn(std::move(Command("cat").set_stdin(Stdio::Piped).set_stdout(Stdio::Null))));
    pid = holder.child().pid();
  }
  EXPECT_TRUE(eventually([&] { return !exists(pid); })) << "cat " << pid << " still runs";
}

TEST(ReapOnDrop, MoveAssignmentReapsTheChildHeldBefore) {
  ReapOnDrop holder(spawn(Command("true")));
  const pid_t first = holder.child().pid();
  holder = ReapOnDrop(spawn(Command("true")));
  EXPECT_TRUE(eventually([&] { return !exists(first); }));
  const pid_t second = holder.child().pid();
  { ReapOnDrop gone = std::move(holder); }
  EXPECT_TRUE(eventually([&] { return !exists(second); }));
  EXPECT_TRUE(qv_testkit::children_of_this_process().empty());
}

TEST(ReapOnDrop, LeavesAChildItCannotPollAlone) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  // Process 1 is never a child of this process, so waiting for it must fail.
  { const ReapOnDrop holder(Child(1, {}, {}, {})); }
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, qv_trace::Level::debug);
  EXPECT_EQ(events[0].message, "child cannot be polled; not reaping it");
  EXPECT_EQ(events[0].field("pid"), "1");
  EXPECT_TRUE(exists(1));
}

TEST(ReapOnDropDeathTest, AccessAfterMoveIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ReapOnDrop holder(spawn(Command("true")));
        ReapOnDrop taken = std::move(holder);
        (void)holder.child();  // NOLINT(bugprone-use-after-move): the point of the test
      },
      "ReapOnDrop holds its child until dropped");
}

}  // namespace
