/*
 * Checks the text made from a raw wait status as waitpid() fills it in. One test forks children
 * that exit or signal themselves, the other feeds in hand-built status words for endings such as
 * core dumps, stops and continues.
 */
#include "qv_base/exit_status_text.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// The wait status of a real child that ends by `end` (run in the child).
template <typename End>
int status_of_child(End end) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // If end() returns, the child must not run on into the test runner; _exit also skips the exit
    // handlers and stdio buffers copied from the parent.
    end();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST(ExitStatusText, DescribesRealChildren) {
  EXPECT_EQ(qv_base::exit_status_text(status_of_child([] { ::_exit(0); })), "exit status: 0");
  EXPECT_EQ(qv_base::exit_status_text(status_of_child([] { ::_exit(3); })), "exit status: 3");
  EXPECT_EQ(qv_base::exit_status_text(status_of_child([] { ::raise(SIGKILL); })),
            "signal: 9 (SIGKILL)");
  EXPECT_EQ(qv_base::exit_status_text(status_of_child([] { ::raise(SIGTERM); })),
            "signal: 15 (SIGTERM)");
}

TEST(ExitStatusText, EncodedStatuses) {
  struct Case {
    int status;
    std::string text;
  };
  // The exit code sits in the second byte, so 255 << 8 is exit 255. A fatal signal sits in the low
  // seven bits with 0x80 as the core flag; a low byte of 0x7f means stopped, with the signal in
  // the second byte.
  const Case cases[] = {
      {255 << 8, "exit status: 255"},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
      {40, "signal: 40"},  // a real-time signal has no conventional name
      {(SIGSTOP << 8) | 0x7f, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
      {0xffff, "continued (WIFCONTINUED)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv_base::exit_status_text(c.status), c.text) << c.status;
}

}  // namespace
