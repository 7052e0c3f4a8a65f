// Animated values on a hand-driven clock.

#include <gtest/gtest.h>

#include <chrono>

#include "qv_platform/ui/animation.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using qv_platform::ui::Animated;
using qv_platform::ui::AnimationDriver;
using qv_platform::ui::CubicBezier;
using qv_platform::ui::Property;

constexpr CubicBezier kEaseOut{0, 0, 0.58, 1};
// The eased progress at half the duration. A move from 640 to 576 is then at 640 - 64 * 0.6846,
// about 596.2.
constexpr double kAtHalf = 0.6846;

// The members build on one another: the driver takes the clock and the animated value takes the
// driver, so their order of declaration matters.
class AnimatedTest : public ::testing::Test {
 protected:
  qv_testkit::ManualClock clock_;
  AnimationDriver driver_{clock_};
  Animated<float> width_{driver_, kEaseOut};
};

TEST(CubicBezier, EaseOutAtHalfTime) {
  EXPECT_NEAR(kEaseOut(0.5), kAtHalf, 0.001);
  EXPECT_EQ(kEaseOut(0), 0);
  EXPECT_EQ(kEaseOut(1), 1);
  // Input past the end is held at 1, so a late read cannot overshoot the target.
  EXPECT_EQ(kEaseOut(2), 1);
  EXPECT_NEAR((CubicBezier{0, 0, 1, 1})(0.3), 0.3, 1e-6) << "the straight line";
}

TEST_F(AnimatedTest, FollowsTheTargetFromTheMomentItChanged) {
  width_.duration.set(200ms);
  width_.target.set(640);
  EXPECT_EQ(width_.get(), 640) << "the first value is taken as it is";

  width_.target.set(576);
  clock_.advance(100ms);  // not read in between: the move still started at the change
  EXPECT_NEAR(width_.get(), 640 - 64 * kAtHalf, 0.1);
  EXPECT_TRUE(width_.running());
  clock_.advance(100ms);
  EXPECT_EQ(width_.get(), 576);
  EXPECT_FALSE(width_.running());
}

TEST_F(AnimatedTest, RetargetMidFlightStartsFromWhereItIs) {
  width_.duration.set(200ms);
  width_.target.set(0);
  // This read takes 0 as the starting value. The next target is then a move and not a first value.
  static_cast<void>(width_.get());
  width_.target.set(100);
  clock_.advance(100ms);
  const float midway = width_.get();
  EXPECT_NEAR(midway, 100 * kAtHalf, 0.1);

  width_.target.set(0);
  EXPECT_FLOAT_EQ(width_.get(), midway) << "no jump at the retarget";
  clock_.advance(100ms);
  // The new move runs from about 68.46 down to 0 over a full 200 ms, so halfway 31.54% is left,
  // about 21.6.
  EXPECT_NEAR(width_.get(), midway * (1 - kAtHalf), 0.1);
  clock_.advance(100ms);
  EXPECT_EQ(width_.get(), 0);
}

// The duration is left at its default, which is zero.
TEST_F(AnimatedTest, DurationZeroMovesAtOnce) {
  width_.target.set(640);
  static_cast<void>(width_.get());
  width_.target.set(320);
  EXPECT_EQ(width_.get(), 320);
  EXPECT_FALSE(width_.running());
}

TEST_F(AnimatedTest, BindingsReadingARunningAnimationFollowTheFrameTicks) {
  width_.duration.set(200ms);
  width_.target.set(0);
  Property<float> half;
  int runs = 0;
  // The comma operator counts each evaluation before giving the value.
  half.set_binding([&] { return ++runs, width_.get() / 2; });
  EXPECT_EQ(half.get(), 0);
  EXPECT_FALSE(driver_.has_running_animations());

  width_.target.set(100);
  // The changed target has already marked the binding stale, so the next read evaluates it at 100
  // ms without a tick.
  clock_.advance(100ms);
  EXPECT_NEAR(half.get(), 50 * kAtHalf, 0.1);
  EXPECT_TRUE(driver_.has_running_animations());

  clock_.advance(50ms);
  EXPECT_NEAR(half.get(), 50 * kAtHalf, 0.1) << "cached until the next tick";
  // A tick marks the readers of running animations stale. Time has reached 150 ms of 200, so the
  // value has moved on from the halfway one.
  driver_.tick();
  EXPECT_GT(half.get(), 50 * kAtHalf + 1);

  clock_.advance(50ms);
  driver_.tick();
  EXPECT_EQ(half.get(), 50);
  EXPECT_FALSE(driver_.has_running_animations()) << "the finished animation asks no more frames";
  // The four runs are the first read, the read after the new target, and one after each of the two
  // ticks.
  EXPECT_EQ(runs, 4);
}

}  // namespace
