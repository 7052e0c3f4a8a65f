/*
 * Checks both duration formats against a table of values, then the debug form at the limits of the
 * type.
 */
#include "qv_base/duration_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct Case {
  nanoseconds duration;
  std::string debug;
  std::string seconds;
};

TEST(DurationText, DebugAndSecondsForms) {
  // The rows cover each unit, fractions, zero and a negative value; 999ns stays just below the
  // step to microseconds.
  const Case cases[] = {
      {15s, "15s", "15"},
      {500ms, "500ms", "0.5"},
      {1500ms, "1.5s", "1.5"},
      {20s + 1ns, "20.000000001s", "20.000000001"},
      {1ms + 500us, "1.5ms", "0.0015"},
      {2us + 500ns, "2.5µs", "0.0000025"},
      {999ns, "999ns", "0.000000999"},
      {0ns, "0ns", "0"},
      {3600s, "3600s", "3600"},
      {-1500ms, "-1.5s", "-1.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv_base::duration_debug_text(c.duration), c.debug) << c.duration.count();
    EXPECT_EQ(qv_base::seconds_text(c.duration), c.seconds) << c.duration.count();
  }
}

TEST(DurationText, ExtremeValuesDoNotOverflow) {
  // The minimum's magnitude is one more than the maximum, hence the final 8 against 7.
  EXPECT_EQ(qv_base::duration_debug_text(nanoseconds::min()), "-9223372036.854775808s");
  EXPECT_EQ(qv_base::duration_debug_text(nanoseconds::max()), "9223372036.854775807s");
}

}  // namespace
