// The process-wide clock outlives everything that may still read it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "qv_base/clock.hpp"

namespace {

// Runs after every static destructor registered later than it.
void read_the_clock_at_exit() {
  const auto before = qv_base::system_clock().now();
  qv_base::system_clock().sleep_for(std::chrono::nanoseconds(1));
  std::_Exit(qv_base::system_clock().now() >= before ? 0 : 1);
}

// A detached worker pacing itself with the clock may still ask it the time
// while the process runs its exit handlers.
TEST(SystemClockDeathTest, AnswersFromExitHandlersRunAfterStaticDestructors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the clock exists, so it runs after the clock's
        // own destructor would have.
        std::atexit(read_the_clock_at_exit);
        (void)qv_base::system_clock().now();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
