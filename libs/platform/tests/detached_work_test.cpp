#include "qv_platform/detached_work.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace qv_platform {
namespace {

TEST(DetachedWork, AJobIsCountedUntilItEnds) {
  const std::size_t before = detached_work_running();
  std::promise<void> go_on;
  std::promise<void> started;
  run_detached([&] {
    started.set_value();
    go_on.get_future().wait();
  });
  started.get_future().wait();
  EXPECT_EQ(detached_work_running(), before + 1);
  go_on.set_value();
  // The count going back is the only sign of the job's end there is.
  while (detached_work_running() != before)
    std::this_thread::yield();
}

// A process whose detached job never ends still ends, with its status, and
// none of its exit handlers runs (they could use what the job uses).
TEST(DetachedWork, EndingNowLeavesAStuckJobBehind) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[1]);
    // Waits on a pipe whose writer (the test) never writes nor closes
    // before the child is gone.
    run_detached([fd = ends[0]] {
      char byte = 0;
      (void)::read(fd, &byte, 1);
    });
    std::atexit([] { ::_exit(99); });
    end_process_now(detached_work_running() == 1 ? 7 : 8);
  }
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ends[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace qv_platform
