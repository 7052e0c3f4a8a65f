// The launcher's show and hide bookkeeping: which request each operation
// builds from each phase, and which completions still take effect.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qv_background/app_shell/launcher_animation_state.hpp"

namespace {

using namespace qv_background;
using namespace std::chrono_literals;
using Kind = LauncherAnimationKind;

// Brings a fresh state into `phase` the way the launcher does.
void enter_phase(LauncherAnimationState& state, LauncherPhase phase) {
  // A fresh state is already hidden, so that case does nothing. The other phases are reached
  // through the public operations, which means each one also moves the generation: showing takes
  // one request, hiding takes two.
  switch (phase) {
    case LauncherPhase::hidden:
      return;
    case LauncherPhase::showing:
      (void)state.begin_show();
      return;
    case LauncherPhase::shown:
      // The completion needs the generation of the show that was just begun, so the two calls are
      // nested. A failed ASSERT leaves only this helper, not the calling test.
      ASSERT_TRUE(state.complete_show(state.begin_show().generation));
      return;
    case LauncherPhase::hiding:
      (void)state.begin_show();
      (void)state.begin_hide();
      return;
  }
}

const char* name(LauncherPhase phase) {
  // The phase's integer value is the index, so the order here has to match the values of the
  // enumerators. A new phase needs its name added at the same position.
  constexpr const char* kNames[] = {"hidden", "showing", "shown", "hiding"};
  return kNames[static_cast<int>(phase)];
}

// Runs four operations from four phases, sixteen rows, each on its own state. A row fixes the kind
// of request, the phase straight after the call and whether the generation moves.
TEST(LauncherAnimationState, EachOperationBuildsTheRowOfItsPhase) {
  enum class Operation { show, hide, force_hidden, toggle };
  struct Case {
    LauncherPhase from;
    Operation operation;
    Kind kind;
    LauncherPhase after;
    // False only for a hide from hidden, which hands back the current generation instead of taking
    // a new one.
    bool advances;
  };
  using enum LauncherPhase;
  // Hide depends on the phase the most: from showing or shown it fades, from hiding it jumps to
  // hidden, and from hidden it does nothing. Toggle hides from showing or shown and shows from
  // hidden or hiding, so a toggle during a fade-out brings the launcher back.
  const Case cases[] = {
      {hidden, Operation::show, Kind::show, showing, true},
      {showing, Operation::show, Kind::show, showing, true},
      {shown, Operation::show, Kind::show, showing, true},
      {hiding, Operation::show, Kind::show, showing, true},
      {showing, Operation::hide, Kind::hide_animated, hiding, true},
      {shown, Operation::hide, Kind::hide_animated, hiding, true},
      {hiding, Operation::hide, Kind::hide_at_once, hidden, true},
      {hidden, Operation::hide, Kind::none, hidden, false},
      {hidden, Operation::force_hidden, Kind::hide_at_once, hidden, true},
      {showing, Operation::force_hidden, Kind::hide_at_once, hidden, true},
      {shown, Operation::force_hidden, Kind::hide_at_once, hidden, true},
      {hiding, Operation::force_hidden, Kind::hide_at_once, hidden, true},
      {hidden, Operation::toggle, Kind::show, showing, true},
      {showing, Operation::toggle, Kind::hide_animated, hiding, true},
      {shown, Operation::toggle, Kind::hide_animated, hiding, true},
      {hiding, Operation::toggle, Kind::show, showing, true},
  };
  for (const Case& c : cases) {
    // The operation is printed as its number in declaration order, so "operation 2" in a failure
    // means force_hidden.
    SCOPED_TRACE(std::string("from ") + name(c.from) + ", operation " +
                 std::to_string(static_cast<int>(c.operation)));
    LauncherAnimationState state;
    enter_phase(state, c.from);
    // Read after the phase is set up, because the set-up itself advances the generation by a
    // different amount for each phase.
    const std::uint64_t before = state.snapshot().generation;
    const auto begin = [&] {
      switch (c.operation) {
        case Operation::show:
          return state.begin_show();
        case Operation::hide:
          return state.begin_hide();
        case Operation::force_hidden:
          return state.force_hidden();
        case Operation::toggle:
          // Toggle leaves the switch so that the return below it serves this case and every path
          // through the lambda returns a request.
          break;
      }
      return state.begin_toggle();
    };
    const LauncherAnimationRequest request = begin();
    EXPECT_EQ(request.kind, c.kind);
    const std::uint64_t expected_generation = before + (c.advances ? 1 : 0);
    EXPECT_EQ(request.generation, expected_generation);
    // The phase changes when the request is built, before any completion. An animated hide
    // therefore reads hiding here, while a hide at once already reads hidden.
    EXPECT_EQ(state.snapshot(), (LauncherAnimationSnapshot{expected_generation, c.after}));
  }
}

// Walks one state through show, hide, a second hide and a third, so the generations run 1, 2, 3
// and then stay at 3.
TEST(LauncherAnimationState, TheRequestsCarryTheirRowsConstants) {
  LauncherAnimationState state;
  EXPECT_EQ(state.begin_show(), (LauncherAnimationRequest{.kind = Kind::show,
                                                          .transition = 80ms,
                                                          .completion_delay = 80ms,
                                                          .generation = 1,
                                                          .start_opacity = 0.96F,
                                                          .start_scale = 0.985F,
                                                          .end_opacity = 1.0F,
                                                          .end_scale = 1.0F,
                                                          .target_visible = true}));
  // The start values are not named here, so the request has to carry the struct's defaults for
  // them. Only the show sets its own starting opacity and scale.
  EXPECT_EQ(state.begin_hide(), (LauncherAnimationRequest{.kind = Kind::hide_animated,
                                                          .transition = 100ms,
                                                          .completion_delay = 100ms,
                                                          .generation = 2,
                                                          .end_opacity = 0.0F,
                                                          .end_scale = 0.985F,
                                                          .target_visible = false}));
  // This hide arrives while the first is still fading. It has no completion delay, since the phase
  // is already hidden and no completion is awaited.
  EXPECT_EQ(state.begin_hide(), (LauncherAnimationRequest{.kind = Kind::hide_at_once,
                                                          .transition = 0ms,
                                                          .completion_delay = std::nullopt,
                                                          .generation = 3,
                                                          .target_visible = false}));
  // With nothing left to hide, the request repeats generation 3 and has every field spelled out,
  // so a stray opacity or scale would show up in the comparison.
  const LauncherAnimationRequest nothing{.kind = Kind::none,
                                         .transition = 0ms,
                                         .completion_delay = std::nullopt,
                                         .generation = 3,
                                         .start_opacity = 1.0F,
                                         .start_scale = 1.0F,
                                         .end_opacity = 1.0F,
                                         .end_scale = 1.0F,
                                         .target_visible = false};
  EXPECT_EQ(state.begin_hide(), nothing);
}

// A completion counts when its generation is the newest and the phase is the one it finishes. Both
// conditions are tried separately, and a refused completion has to leave the phase alone.
TEST(LauncherAnimationState, OnlyTheNewestRequestsCompletionTakesEffect) {
  LauncherAnimationState state;
  const std::uint64_t show = state.begin_show().generation;
  const std::uint64_t hide = state.begin_hide().generation;
  EXPECT_FALSE(state.complete_show(show)) << "a hide came after the show";
  EXPECT_EQ(state.snapshot().phase, LauncherPhase::hiding);
  // The generation matches this time, so it is the phase check alone that refuses the call.
  EXPECT_FALSE(state.complete_show(hide)) << "the hide's generation, but not showing";
  EXPECT_TRUE(state.complete_hide(hide));
  EXPECT_EQ(state.snapshot().phase, LauncherPhase::hidden);
  EXPECT_FALSE(state.complete_hide(hide)) << "a completion takes effect once";

  // Begins a second round from hidden and keeps only the hide's generation. The show's is not
  // needed, because the hide has already replaced it.
  const std::uint64_t first_hide = [&] {
    (void)state.begin_show();
    return state.begin_hide().generation;
  }();
  const std::uint64_t second_show = state.begin_show().generation;
  // Were this late completion accepted, the phase would drop to hidden under a launcher that is
  // coming back, and the show's own completion below would be refused.
  EXPECT_FALSE(state.complete_hide(first_hide)) << "a show interrupted the hide";
  EXPECT_TRUE(state.complete_show(second_show));
  EXPECT_EQ(state.snapshot().phase, LauncherPhase::shown);
}

}  // namespace
