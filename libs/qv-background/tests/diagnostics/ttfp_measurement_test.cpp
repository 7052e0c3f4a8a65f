// The shortcut-to-first-frame measurement over a headless launcher: the
// rendering notifier takes only the first frame after a press, and the
// driver's cycles, lines and errors, with the shortcut pressed by the test
// and frames drawn at the end of each batch while the window shows.

#include "qv_background/diagnostics/ttfp_measurement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/controller_fixture.hpp"
#include "qv_base/text.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_background::testing {
namespace {

using qv_platform::ui::RenderingState;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Waits that end in failure are kept short; waits that succeed never wait.
constexpr milliseconds kShortTimeout{50};

// Copies the lines into strings of their own, because the views from split_lines point into the
// text, and measure() passes a temporary that is gone after the statement.
std::vector<std::string> printed_lines(const std::string& text) {
  const std::vector<std::string_view> lines = qv_base::split_lines(text);
  return {lines.begin(), lines.end()};
}

TEST(TtfpRenderingNotifier, OnlyTheFirstFrameAfterAPressIsMeasured) {
  qv_testkit::ManualClock clock;
  const TtfpPendingSlot pending = make_ttfp_pending_slot();
  auto [sender, frames] = qv_base::channel<TtfpFrameMeasurement>();
  const auto notify = ttfp_rendering_notifier(pending, sender, clock);

  // The slot holds the time of a press that still waits for its frame; filling it by hand stands
  // for the shortcut handler.
  const auto pressed_at = clock.now();
  *pending->lock() = pressed_at;
  // The clock stands still within each pair of notifications, so the first frame falls at exactly
  // 1500 us after the press and the second at 3000 us. Only the first may be reported.
  clock.advance(microseconds(1500));
  notify(RenderingState::before_rendering);
  notify(RenderingState::after_rendering);
  clock.advance(microseconds(1500));
  notify(RenderingState::before_rendering);
  notify(RenderingState::after_rendering);

  EXPECT_EQ(frames.try_receive(),
            (TtfpFrameMeasurement{pressed_at, pressed_at + microseconds(1500)}));
  EXPECT_FALSE(frames.try_receive()) << "the second frame found the slot empty";
  // Taking the measurement must also empty the slot, or the next frame would be timed against the
  // old press.
  EXPECT_FALSE(*pending->lock());
}

// Wires up one whole run: the shortcut's trigger sends a press through activations, measure_ttfp
// receives it from inbox and shows the launcher, and the batch-end hook draws the frame that ends
// the timing. Stamps come from the manual clock, so latencies are exact. The run takes the inbox
// away, so each test can call measure() once.
class TtfpMeasurementTest : public ControllerFixture {
 protected:
  void SetUp() override {
    // Bringing a window forward needs an X11 one.
    controller.emplace(make({.activate_on_show = false}));
    auto [sender, receiver] = qv_base::channel<HotkeyActivation>();
    activations.emplace(std::move(sender));
    inbox.emplace(std::move(receiver));
  }

  // The window draws a frame at the end of every batch while it shows, as
  // the real one does after each change.
  void draw_frames_while_shown() {
    // The registration is kept in a member because the hook has to last beyond this call, for the
    // whole run.
    frames_hook = backend.loop().on_batch_end([this] {
      if (controller->is_visible())
        backend.adapter()->render_frame();
    });
  }

  // A shortcut the test presses: each trigger sends an activation stamped
  // now, then lets `latency` go by on the stamps' clock before any frame.
  TtfpShortcut pressed_by_test(microseconds latency) {
    // The trigger captures the fixture, so the shortcut must not outlive the test that asked for
    // it.
    return {.name = "Cmd+Shift+Space",
            .trigger_kind = HotKeyTrigger::synthesized,
            .trigger = [this, latency]() -> std::expected<void, qv_base::ErrorChain> {
              // The order matters: the press is stamped first, then the clock moves, then the
              // activation is sent. A latency of 1500 us thus puts every later frame 1500 us after
              // its press, however long the run really takes.
              const auto pressed_at = stamps.now();
              stamps.advance(latency);
              activations->send({pressed_at});
              return {};
            }};
  }

  std::expected<void, qv_base::ErrorChain> measure(TtfpShortcut shortcut, TtfpRun run) {
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, and the result is held back until the
    // capture has been collected, so a failed run leaves its lines for the test too.
    auto result = measure_ttfp(*controller, backend.loop(), std::move(shortcut), std::move(*inbox),
                               run, stamps);
    lines = printed_lines(::testing::internal::GetCapturedStderr());
    return result;
  }

  qv_testkit::ManualClock stamps;
  // Optional because it is built in SetUp, where the options can be passed to make().
  std::optional<LauncherController> controller;
  std::optional<qv_base::Sender<HotkeyActivation>> activations;
  std::optional<qv_base::Receiver<HotkeyActivation>> inbox;
  // Declared after controller and so destroyed before it; the hook's lambda dereferences
  // controller.
  qv_platform::ui::LoopRegistration frames_hook;
  std::vector<std::string> lines;
};

TEST_F(TtfpMeasurementTest, EachCycleMeasuresItsFirstFrameAndTheSummaryFollows) {
  draw_frames_while_shown();
  // Three equal samples of 1500 us make the median and both percentiles 1500 as well.
  ASSERT_TRUE(
      measure(pressed_by_test(microseconds(1500)), {.cycles = 3, .timeout = milliseconds(10000)}));
  // The full output is compared in order: three header lines, two lines for each of the three
  // cycles, and the summary, ten in all.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "qv-background measure-ttfp: registered hotkey=Cmd+Shift+Space "
                "backend=x11-root-window-key-grab hidden=true cycles=3 timeout_ms=10000 "
                "timestamp=hotkey-press-to-after-rendering-notification",
                "qv-background measure-ttfp: "
                "limitation=timestamp-after-scene-rendering-before-the-frame-reaches-the-x-server",
                "qv-background measure-ttfp: manual_trigger_required=false "
                "limitation=xtest-synthetic-key-events-skip-the-keyboard-device-so-its-latency-is-"
                "not-measured",
                "qv-background measure-ttfp: cycle=1 waiting_for_manual_hotkey=false",
                "qv-background measure-ttfp: cycle=1 hotkey_to_first_frame_us=1500",
                "qv-background measure-ttfp: cycle=2 waiting_for_manual_hotkey=false",
                "qv-background measure-ttfp: cycle=2 hotkey_to_first_frame_us=1500",
                "qv-background measure-ttfp: cycle=3 waiting_for_manual_hotkey=false",
                "qv-background measure-ttfp: cycle=3 hotkey_to_first_frame_us=1500",
                "qv-background measure-ttfp: cycles=3 median_us=1500 p95_us=1500 p99_us=1500",
            }));
  EXPECT_FALSE(controller->is_visible()) << "each cycle hides the launcher at once";
  EXPECT_FALSE(controller->launcher_visible()->load());
}

// One microsecond over the limit of 10000 is enough to fail. With a single sample the median and
// both percentiles are that sample.
TEST_F(TtfpMeasurementTest, AMedianOverTheTargetFailsAfterTheSummary) {
  draw_frames_while_shown();
  const auto result =
      measure(pressed_by_test(microseconds(10001)), {.cycles = 1, .timeout = milliseconds(10000)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "TTFP median 10001 us exceeds M12b L2b/L2c target <= 10000 us")
      << result.error().with_causes();
  // The summary is still the last line although the run failed, so the figures are printed before
  // the target's verdict is returned.
  EXPECT_EQ(lines.back(),
            "qv-background measure-ttfp: cycles=1 median_us=10001 p95_us=10001 p99_us=10001");
}

// One way for a run to fail: how the shortcut behaves, and the complete error chain that must come
// out, outermost message first.
struct DriverFailure {
  const char* name;
  // What the shortcut does when triggered.
  enum class Press { never, pressed, refused } press;
  std::vector<std::string> chain;
};

// Takes the channels, clock and captured lines from the fixture above and adds only the parameter.
class TtfpDriverFailureTest : public TtfpMeasurementTest,
                              public ::testing::WithParamInterface<DriverFailure> {};

// draw_frames_while_shown() is left out on purpose, so even a shortcut that works ends in an
// error, here for want of a frame.
TEST_P(TtfpDriverFailureTest, TheFirstErrorEndsTheRun) {
  const DriverFailure& failure = GetParam();
  // Starts from a working shortcut; the two other cases replace its trigger, and the pressed case
  // keeps it as it is.
  TtfpShortcut shortcut = pressed_by_test(microseconds(1500));
  if (failure.press == DriverFailure::Press::never) {
    // Reports success without sending an activation, so the driver gets past the trigger and then
    // waits for the press until the timeout.
    shortcut.trigger = [] { return std::expected<void, qv_base::ErrorChain>(); };
    shortcut.trigger_kind = HotKeyTrigger::manual;
  } else if (failure.press == DriverFailure::Press::refused) {
    shortcut.trigger = []() -> std::expected<void, qv_base::ErrorChain> {
      return std::unexpected(
          qv_base::ErrorChain("the X server \":9\" refused the synthetic key events"));
    };
  }
  // No frame is ever drawn: the headless window draws only when told.
  const auto result = measure(std::move(shortcut), {.cycles = 3, .timeout = kShortTimeout});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), failure.chain);
  // The header's "cycles=3" does not contain "cycle=", so only the lines of a cycle are counted. A
  // finished cycle would add a second line, and a new one a third.
  EXPECT_EQ(
      std::ranges::count_if(
          lines, [](const std::string& line) { return line.find("cycle=") != std::string::npos; }),
      1)
      << "only the first cycle started";
}

// The last argument names each case after its name field, which must hold only letters, digits and
// underscores for GoogleTest to accept it.
INSTANTIATE_TEST_SUITE_P(
    Failures, TtfpDriverFailureTest,
    ::testing::Values(
        DriverFailure{"ShortcutNeverArrives",
                      DriverFailure::Press::never,
                      {"global hotkey did not reach the hotkey handler for cycle 1 within 50 ms",
                       "no hotkey activation arrived before the deadline"}},
        DriverFailure{"FrameNeverObserved",
                      DriverFailure::Press::pressed,
                      {"first rendered frame was not observed for cycle 1 within 50 ms"}},
        DriverFailure{"TriggerRefused",
                      DriverFailure::Press::refused,
                      {"failed to trigger registered global hotkey",
                       "the X server \":9\" refused the synthetic key events"}}),
    [](const ::testing::TestParamInfo<DriverFailure>& info) { return info.param.name; });

TEST_F(TtfpMeasurementTest, AManualShortcutSaysSoInTheHeaderAndEachCycle) {
  TtfpShortcut shortcut = pressed_by_test(microseconds(1500));
  // Only the kind is changed. The trigger still sends a press, so the run gets as far as waiting
  // for a frame.
  shortcut.trigger_kind = HotKeyTrigger::manual;
  // With no frames drawn the run fails after the short timeout, which does not matter here: the
  // lines checked below are printed before that.
  ASSERT_FALSE(measure(std::move(shortcut), {.cycles = 1, .timeout = kShortTimeout}));
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[2],
            "qv-background measure-ttfp: manual_trigger_required=true "
            "limitation=synthetic-key-events-need-the-accessibility-permission-so-real-hotkey-"
            "presses-are-awaited");
  EXPECT_EQ(lines[3], "qv-background measure-ttfp: cycle=1 waiting_for_manual_hotkey=true");
}

}  // namespace
}  // namespace qv_background::testing
