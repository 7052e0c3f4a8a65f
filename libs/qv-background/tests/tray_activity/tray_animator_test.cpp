// The activity animation on a hand-driven clock: the states a snapshot falls
// in, the pulse and its frame delays, the idle states moving on with time,
// the tooltips, the rate texts and the fleet section of the menu.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "qv_background/tray/activity_icon.hpp"
#include "qv_background/tray_activity/classification.hpp"
#include "qv_background/tray_activity/fleet_menu.hpp"
#include "qv_background/tray_activity/tooltip.hpp"
#include "qv_background/tray_activity/tray_animator.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_background::tray_activity {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using tray::ActivitySnapshot;
using tray::ActivityState;
using tray::ExecutorActivity;
using tray::TrayMenuItem;

// Wall time as whole milliseconds since the clock's epoch, the unit in which the animator and the
// snapshots count.
std::uint64_t now_ms(const qv_testkit::ManualClock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(clock.wall_now().time_since_epoch()).count());
}

// Sets no idle start, and a target of 0 means that there is none.
ActivitySnapshot running(std::uint32_t agents, double rate, double target) {
  return {.tokens_per_sec = rate, .target_tokens_per_sec = target, .active_agents = agents};
}

ActivitySnapshot idle_since(std::uint64_t since_ms) {
  return {.idle_since_ms = since_ms};
}

// Only the size is set, so expected icons drawn with a size of 44 and no other style share its
// defaults.
const tray::IconStyle kStyle{.size = 44};

// Both animators take the time as an argument and hold no clock, so a test decides what "now" is
// for each call.
class Animator : public ::testing::Test {
 protected:
  qv_testkit::ManualClock clock;
  TrayAnimator animator{/*animation=*/true};
  TrayAnimator still{/*animation=*/false};
};

// ---- classification --------------------------------------------------------

struct StateCase {
  const char* what;
  ActivitySnapshot snapshot;
  ActivityState expected;
};

TEST(ClassifyActivity, TakesTheFirstRowThatFits) {
  // Large enough that taking ten minutes off it stays above zero in unsigned arithmetic.
  constexpr std::uint64_t kNow = 10'000'000;
  // The order of the rules shows where two would fit: 0.9 without a target is Stalled, not
  // OnTarget. The load limits lie at 25, 75 and 125 % of the target; the first two belong to the
  // higher state, while exactly 125 % is still OnTarget. An idle start in the future counts as
  // just now; a plain unsigned subtraction would wrap round to a huge age and give LongIdle.
  const StateCase cases[] = {
      {"0.9 tok/s is stalled against a target", running(2, 0.9, 1000), ActivityState::Stalled},
      {"0.9 tok/s is stalled without one", running(2, 0.9, 0), ActivityState::Stalled},
      {"no target", running(2, 5, 0), ActivityState::OnTarget},
      {"249 of 1000", running(2, 249, 1000), ActivityState::LowLoad},
      {"250 of 1000", running(2, 250, 1000), ActivityState::MediumLoad},
      {"749 of 1000", running(2, 749, 1000), ActivityState::MediumLoad},
      {"750 of 1000", running(2, 750, 1000), ActivityState::OnTarget},
      {"1250 of 1000", running(2, 1250, 1000), ActivityState::OnTarget},
      {"1251 of 1000", running(2, 1251, 1000), ActivityState::AboveTarget},
      {"idle 119,999 ms", idle_since(kNow - 119'999), ActivityState::JustIdle},
      {"idle 120,000 ms", idle_since(kNow - 120'000), ActivityState::IdleAWhile},
      {"idle 599,999 ms", idle_since(kNow - 599'999), ActivityState::IdleAWhile},
      {"idle 600,000 ms", idle_since(kNow - 600'000), ActivityState::LongIdle},
      {"idle since a time to come", idle_since(kNow + 5'000), ActivityState::JustIdle},
      {"idle since an unknown time", ActivitySnapshot{}, ActivityState::LongIdle},
  };
  for (const StateCase& c : cases)
    EXPECT_EQ(classify_activity(c.snapshot, kNow), c.expected) << c.what;
}

// ---- the animator ----------------------------------------------------------

TEST_F(Animator, HasNoFrameWithoutASnapshot) {
  EXPECT_EQ(animator.frame(now_ms(clock), kStyle), std::nullopt);
  EXPECT_EQ(animator.state(), std::nullopt);
  // Zero stands for "no state yet".
  EXPECT_EQ(animator.state_since_ms(), 0u);
}

TEST_F(Animator, ReportsStateChangesOnly) {
  const std::uint64_t start = now_ms(clock);
  // The result tells whether the state changed, not whether the snapshot did.
  EXPECT_TRUE(animator.set_activity(running(2, 300, 1000), start));
  EXPECT_EQ(animator.state(), ActivityState::MediumLoad);
  EXPECT_EQ(animator.state_since_ms(), start);

  clock.advance(5s);
  // 30 % and 40 % are both MediumLoad, so this is no change and the start time stays. The new
  // snapshot is stored all the same, as the three agents below show.
  EXPECT_FALSE(animator.set_activity(running(3, 400, 1000), now_ms(clock)));
  EXPECT_EQ(animator.state_since_ms(), start);
  EXPECT_EQ(animator.snapshot()->active_agents, 3u);

  // Losing the snapshot counts as a change too.
  EXPECT_TRUE(animator.set_activity(std::nullopt, now_ms(clock)));
  EXPECT_EQ(animator.state(), std::nullopt);
  EXPECT_EQ(animator.frame(now_ms(clock), kStyle), std::nullopt);
}

TEST_F(Animator, PulsesAtTwelveFramesASecondFromTheStateChange) {
  // Stalled pulses once every 1300 ms: 650 ms in is half way, the dimmest.
  const ActivitySnapshot stalled = running(2, 0.5, 1000);
  animator.set_activity(stalled, now_ms(clock));
  clock.advance(650ms);
  const auto frame = animator.frame(now_ms(clock), kStyle);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->next_frame_in, kPulseFrameInterval);
  // 650 of 1300 ms gives phase 0.5.
  EXPECT_EQ(frame->icon, tray::render_activity_icon(stalled, ActivityState::Stalled,
                                                    {.phase = 0.5, .size = 44}));
  EXPECT_EQ(frame->tooltip, "Quorvel — 2 active · stalled (no token activity)");

  // A full period later the pulse is back at the same place...
  clock.advance(1300ms);
  // 1950 ms after the change is one and a half periods, so the phase is 0.5 again.
  EXPECT_EQ(animator.frame(now_ms(clock), kStyle)->icon, frame->icon);
  // ...and a new state starts it again from full brightness.
  animator.set_activity(running(2, 100, 1000), now_ms(clock));
  // No time has passed since the change to LowLoad, so the phase is 0. Had it run on from the old
  // start, the pulse would begin somewhere in the middle.
  EXPECT_EQ(animator.frame(now_ms(clock), kStyle)->icon,
            tray::render_activity_icon(running(2, 100, 1000), ActivityState::LowLoad,
                                       {.phase = 0, .size = 44}));
}

TEST_F(Animator, StillStatesHaveNoNextFrame) {
  // Exactly on target does not pulse, so nothing needs redrawing until the next snapshot.
  animator.set_activity(running(2, 1000, 1000), now_ms(clock));
  const auto frame = animator.frame(now_ms(clock), kStyle);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->next_frame_in, std::nullopt);
  EXPECT_EQ(frame->tooltip, "Quorvel — 2 active · 1k tok/s · 100% of target");
}

TEST_F(Animator, WithoutAnimationBusyStatesDrawOneFrame) {
  // Against a target of 1000 these rates give Stalled, LowLoad, MediumLoad, OnTarget and
  // AboveTarget in turn.
  for (const double rate : {0.5, 100.0, 500.0, 1000.0, 2000.0}) {
    still.set_activity(running(2, rate, 1000), now_ms(clock));
    // Would move the phase of a pulsing icon; the still one must be drawn at phase 0 all the same.
    clock.advance(400ms);
    const auto frame = still.frame(now_ms(clock), kStyle);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->next_frame_in, std::nullopt) << rate;
    EXPECT_EQ(frame->icon, tray::render_activity_icon(*still.snapshot(), *still.state(),
                                                      {.phase = 0, .size = 44}))
        << rate;
  }
}

TEST_F(Animator, WithoutAnimationIdleStatesWakeAtTheirBoundaries) {
  const std::uint64_t stopped = now_ms(clock);
  // One millisecond short of the two minutes at which JustIdle ends.
  clock.advance(119'999ms);
  still.set_activity(idle_since(stopped), now_ms(clock));
  auto frame = still.frame(now_ms(clock), kStyle);
  EXPECT_EQ(still.state(), ActivityState::JustIdle);
  // 120,000 - 119,999 = 1 ms. Even without animation a wake-up is needed, or the icon and tooltip
  // would stay on the old state.
  EXPECT_EQ(frame->next_frame_in, 1ms);
  EXPECT_EQ(frame->tooltip, "Quorvel — Idle (no agents running — start something?)");

  clock.advance(1ms);
  frame = still.frame(now_ms(clock), kStyle);
  // No new snapshot was set: frame() itself classifies again by the time it is given and moves the
  // state on.
  EXPECT_EQ(still.state(), ActivityState::IdleAWhile);
  EXPECT_EQ(still.state_since_ms(), now_ms(clock));
  // The next limit is ten minutes after the stop, and two have passed: 600 - 120 = 480 s.
  EXPECT_EQ(frame->next_frame_in, 480s);
  EXPECT_EQ(frame->tooltip, "Quorvel — Idle (winding down)");

  clock.advance(480s);
  frame = still.frame(now_ms(clock), kStyle);
  EXPECT_EQ(still.state(), ActivityState::LongIdle);
  // LongIdle is the last idle state, so there is no further limit to wake for.
  EXPECT_EQ(frame->next_frame_in, std::nullopt);
  EXPECT_EQ(frame->tooltip, "Quorvel — Idle (no active agents)");
}

TEST_F(Animator, WithAnimationIdleStatesPulseUntilLongIdle) {
  const std::uint64_t stopped = now_ms(clock);
  animator.set_activity(idle_since(stopped), now_ms(clock));
  // With animation the pulse is the shorter wait, and its frames also carry the state over the
  // limits.
  EXPECT_EQ(animator.frame(now_ms(clock), kStyle)->next_frame_in, kPulseFrameInterval);
  clock.advance(600s);
  // Ten minutes after the stop the state is LongIdle, which does not pulse.
  EXPECT_EQ(animator.frame(now_ms(clock), kStyle)->next_frame_in, std::nullopt);
}

TEST_F(Animator, UnknownIdleStartIsLongIdleWithoutFrames) {
  // Neither agents nor an idle start are given, so there is no age from which a limit could be
  // worked out.
  animator.set_activity(ActivitySnapshot{}, now_ms(clock));
  const auto frame = animator.frame(now_ms(clock), kStyle);
  EXPECT_EQ(animator.state(), ActivityState::LongIdle);
  EXPECT_EQ(frame->next_frame_in, std::nullopt);
  EXPECT_EQ(frame->tooltip, "Quorvel — Idle (no active agents)");
}

TEST_F(Animator, DrawsInTheGivenStyle) {
  // Without a target this rate is OnTarget, a state that does not pulse, so the style alone sets
  // the expected picture.
  still.set_activity(running(2, 1000, 0), now_ms(clock));
  const tray::IconStyle style{.size = 22, .monochrome = true, .ink = {255, 255, 255, 255}};
  const auto frame = still.frame(now_ms(clock), style);
  EXPECT_EQ(frame->icon.width, 22u);
  EXPECT_EQ(frame->icon,
            tray::render_activity_icon(*still.snapshot(), ActivityState::OnTarget, style));
}

// ---- texts -----------------------------------------------------------------

TEST(FormatTooltip, ShowsTheFleetAndItsDegradedReporting) {
  ActivitySnapshot snapshot = running(2, 1500, 2000);
  snapshot.fleet = true;
  snapshot.degraded = true;
  snapshot.executors = {{.device_name = "a"}, {.device_name = "b"}, {.device_name = "c"}};
  // The state is taken as passed in and not worked out again; 1500 of 2000 would itself classify
  // as OnTarget. The parts appear in a fixed order, with the degraded notice last.
  EXPECT_EQ(format_tooltip(snapshot, ActivityState::MediumLoad),
            "Quorvel — 2 active · 1.5k tok/s · 75% of target · across 3 machines · showing this "
            "machine only (fleet reporting unavailable)");
}

TEST(FormatTooltip, LeavesTheShareOutWithoutATarget) {
  EXPECT_EQ(format_tooltip(running(4, 12.4, 0), ActivityState::OnTarget),
            "Quorvel — 4 active · 12 tok/s");
  // 5 / 8 · 100 = 62.5 rounds away from zero.
  EXPECT_EQ(format_tooltip(running(1, 5, 8), ActivityState::OnTarget),
            "Quorvel — 1 active · 5 tok/s · 63% of target");
}

TEST(FleetSuffix, CountsMachines) {
  ActivitySnapshot snapshot;
  EXPECT_EQ(fleet_suffix(snapshot), "");
  snapshot.fleet = true;
  // The fleet flag alone brings the machine count, even with an empty list.
  EXPECT_EQ(fleet_suffix(snapshot), " · across 0 machines");
  snapshot.executors = {{.device_name = "a"}};
  EXPECT_EQ(fleet_suffix(snapshot), " · across 1 machine");
  // The machine is still listed, but without the flag it is no longer counted. The degraded notice
  // does not depend on the flag.
  snapshot.fleet = false;
  snapshot.degraded = true;
  EXPECT_EQ(fleet_suffix(snapshot), " · showing this machine only (fleet reporting unavailable)");
}

TEST(FormatRate, ShortensThousands) {
  // Rates below 1 show as "0", not rounded up. Halves round up, 12.5 to 13. The step to thousands
  // looks at the rate before rounding, so 999.6 gives "1000" and not "1k". From there one decimal
  // is kept unless it is zero: 12345 gives "12.3k", 2000 gives "2k".
  const std::pair<double, const char*> cases[] = {
      {0.99, "0"},  {1, "1"},       {12.4, "12"}, {12.5, "13"},     {999.6, "1000"},
      {1000, "1k"}, {1500, "1.5k"}, {2000, "2k"}, {12345, "12.3k"},
  };
  for (const auto& [rate, expected] : cases)
    EXPECT_EQ(format_rate(rate), expected) << rate;
}

// ---- the fleet section -----------------------------------------------------

TEST(FleetMenuSection, ListsEveryMachineAndDisablesTheOfflineOnes) {
  ActivitySnapshot snapshot;
  snapshot.fleet = true;
  snapshot.executors = {
      ExecutorActivity{.device_name = "studio", .active_agents = 1, .online = true},
      ExecutorActivity{.device_name = "laptop", .active_agents = 3, .online = false},
  };
  // The header counts offline machines too. An offline one keeps its key and its agent count and
  // is merely disabled.
  EXPECT_EQ(fleet_menu_section(snapshot),
            (std::vector<TrayMenuItem>{
                {.label = "Fleet — 2 machines", .key = std::nullopt, .enabled = false},
                {.label = "studio — 1 agent", .key = "studio", .enabled = true},
                {.label = "laptop — 3 agents (offline)", .key = "laptop", .enabled = false},
            }));

  // Leaves "studio" alone, to check the singular in the header.
  snapshot.executors.resize(1);
  EXPECT_EQ(fleet_menu_section(snapshot).front().label, "Fleet — 1 machine");
}

TEST(FleetMenuSection, IsEmptyWithoutAFleet) {
  ActivitySnapshot snapshot;
  // A listed machine is not enough: the section needs the fleet flag as well.
  snapshot.executors = {ExecutorActivity{.device_name = "studio", .online = true}};
  EXPECT_TRUE(fleet_menu_section(snapshot).empty());
  snapshot.fleet = true;
  // The flag without machines gives no section, not even a header, unlike the tooltip, which then
  // says "across 0 machines".
  snapshot.executors.clear();
  EXPECT_TRUE(fleet_menu_section(snapshot).empty());
}

}  // namespace
}  // namespace qv_background::tray_activity
