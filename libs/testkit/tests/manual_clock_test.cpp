/*
 * Checks that a ManualClock moves only through calls made on it and can stand in wherever a
 * qv_base::Clock is taken. Advancing and sleeping move monotonic and wall time together, while
 * setting the wall time moves that one alone.
 */
#include "qv_testkit/manual_clock.hpp"

#include <gtest/gtest.h>

namespace qv_testkit {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock;
  const auto start = clock.now();
  const auto wall = clock.wall_now();
  EXPECT_EQ(wall, std::chrono::sys_days{std::chrono::year{2024} / 1 / 1});
  EXPECT_EQ(clock.now(), start);

  clock.advance(1500ms);
  clock.sleep_for(500ms);  // returns at once, time moves
  clock.sleep_for(-1s);    // like a real sleep: nothing
  // 1500 ms advanced plus 500 ms slept, with nothing from the negative sleep, makes 2 s.
  EXPECT_EQ(clock.now() - start, 2s);
  EXPECT_EQ(clock.wall_now() - wall, 2s);

  clock.set_wall(wall - 1h);  // a wall-clock change leaves monotonic time alone
  EXPECT_EQ(clock.wall_now(), wall - 1h);
  EXPECT_EQ(clock.now() - start, 2s);
}

TEST(ManualClock, SubstitutesForTheSystemClock) {
  ManualClock manual;
  qv_base::Clock& clock = manual;
  const auto before = clock.now();
  clock.sleep_for(1h);
  EXPECT_EQ(clock.now() - before, 1h);

  qv_base::Clock& real = qv_base::system_clock();
  const auto real_before = real.now();
  real.sleep_for(1ms);
  // A real sleep may overrun, so only a lower bound holds.
  EXPECT_GE(real.now() - real_before, 1ms);
}

}  // namespace
}  // namespace qv_testkit
