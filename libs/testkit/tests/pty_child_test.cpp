/*
 * Runs small bodies in a child process on a pseudo-terminal and checks its exit status, its
 * captured output and what happens at the time limit.
 */
#include "qv_testkit/pty_child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "qv_testkit/eventually.hpp"

namespace {

using namespace std::chrono_literals;

TEST(PtyChild, RunsTheBodyOnATerminalAndKeepsWhatItWrote) {
  qv_testkit::PtyChild child([] {
    std::printf("on a terminal\n");
    std::fflush(stdout);
    // The exit code carries the answer out of the child: 3 when both ends are terminals, else 4.
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 ? 3 : 4;
  });
  const auto status = child.wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  // Polled, because the output may be collected later than the exit status.
  EXPECT_TRUE(qv_testkit::eventually([&] {
    return child.output().find("on a terminal") != std::string::npos;
  })) << child.output();
}

TEST(PtyChild, AChildStillRunningAtTheLimitIsKilled) {
  qv_testkit::PtyChild child([] {
    ::pause();
    return 0;
  });
  const auto status = child.wait_for_exit(100ms);
  EXPECT_FALSE(status);
  // Signal 0 only probes for the process. A killed child that nobody waited for would still be
  // found, so -1 shows it was reaped too.
  EXPECT_EQ(::kill(child.pid(), 0), -1) << "the child was left running";
}

}  // namespace
