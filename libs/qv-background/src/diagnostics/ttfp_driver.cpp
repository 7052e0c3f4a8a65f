/*
 * Measures, cycle by cycle, the time from a hotkey press to the first frame drawn after it, and
 * then judges the samples. In a cycle run_driver triggers the shortcut, waits for the activation,
 * stores the press time in the pending slot, has the UI loop show the launcher, waits for the
 * frame measurement and has the launcher hidden again. Show and hide share perform, which takes a
 * LauncherRequest naming what to post and how to word a failure. The waits on channels are bounded
 * by run.timeout, and an error in a cycle ends the run without a summary.
 */
#include "ttfp_driver.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_background/diagnostic.hpp"
#include "qv_background/diagnostics/ttfp_stats.hpp"
#include "qv_base/try.hpp"

namespace qv_background::ttfp {

namespace {

using Clock = std::chrono::steady_clock;
using qv_base::ErrorChain;

// A launcher request posted to the UI loop, the texts of its failures, and
// how the whole failure is told.
struct LauncherRequest {
  // A plain function pointer, so captureless lambdas fit and the two requests can be constants. It
  // returns false when the request could not be queued, and then no reply is awaited.
  bool (*post)(const PostedLauncher&, qv_base::Sender<LauncherRequestReply>);
  std::string_view cannot_queue;
  std::string_view timed_out;
  // The outer message, for a cycle.
  std::string (*failed)(std::size_t cycle);
};

constexpr LauncherRequest kShowRequest{
    .post =
        [](const PostedLauncher& launcher, qv_base::Sender<LauncherRequestReply> reply) {
          return post_show_launcher_request(launcher.ui_loop, launcher.window,
                                            launcher.launcher_visible, launcher.animation,
                                            std::move(reply), launcher.activate_on_show);
        },
    .cannot_queue = "the launcher show cannot be queued on the UI event loop",
    .timed_out = "waiting for the launcher show on the UI event loop timed out",
    .failed =
        [](std::size_t cycle) {
          return "failed to show launcher for cycle " + std::to_string(cycle);
        },
};

constexpr LauncherRequest kHideRequest{
    .post =
        [](const PostedLauncher& launcher, qv_base::Sender<LauncherRequestReply> reply) {
          return post_hide_launcher_immediately_request(launcher.ui_loop, launcher.window,
                                                        launcher.launcher_visible,
                                                        launcher.animation, std::move(reply));
        },
    .cannot_queue = "the launcher hide cannot be queued on the UI event loop",
    .timed_out = "waiting for the launcher hide on the UI event loop timed out",
    .failed =
        [](std::size_t cycle) {
          return "failed to hide launcher after cycle " + std::to_string(cycle);
        },
};

// Posts `request` and waits up to `timeout` for its reply.
std::expected<void, ErrorChain> perform(const LauncherRequest& request,
                                        const PostedLauncher& launcher,
                                        std::chrono::milliseconds timeout, std::size_t cycle) {
  auto [reply, inbox] = qv_base::channel<LauncherRequestReply>();
  // Taken before the post, so the time the request spends in the UI loop's queue counts against
  // the timeout.
  const auto deadline = Clock::now() + timeout;
  if (!request.post(launcher, std::move(reply)))
    return std::unexpected(
        ErrorChain::caused_by(request.failed(cycle), std::string(request.cannot_queue)));
  const std::optional<LauncherRequestReply> answered = inbox.receive_until(deadline);
  if (!answered)
    return std::unexpected(
        ErrorChain::caused_by(request.failed(cycle), std::string(request.timed_out)));
  // The request was answered with a failure; its own causes are kept beneath the outer message for
  // the cycle.
  if (!*answered)
    return std::unexpected(
        ErrorChain::caused_by(request.failed(cycle), answered->error().with_causes()));
  return {};
}

std::expected<HotkeyActivation, ErrorChain> await_activation(
    qv_base::Receiver<HotkeyActivation>& activations, std::chrono::milliseconds timeout,
    std::size_t cycle) {
  // Kept in a variable because it is read again after an empty wait: a return ahead of the
  // deadline means a closed channel.
  const auto deadline = Clock::now() + timeout;
  if (std::optional<HotkeyActivation> pressed = activations.receive_until(deadline))
    return *pressed;
  // Nothing before the deadline, or every sender gone before it.
  const std::string_view why = Clock::now() < deadline
                                   ? "the hotkey activation channel is closed"
                                   : "no hotkey activation arrived before the deadline";
  return std::unexpected(ErrorChain::caused_by(
      "global hotkey did not reach the hotkey handler for cycle " + std::to_string(cycle) +
          " within " + std::to_string(timeout.count()) + " ms",
      std::string(why)));
}

std::expected<TtfpFrameMeasurement, ErrorChain> await_first_frame(
    qv_base::Receiver<TtfpFrameMeasurement>& frames, std::chrono::milliseconds timeout,
    std::size_t cycle) {
  if (std::optional<TtfpFrameMeasurement> frame = frames.receive_until(Clock::now() + timeout))
    return *frame;
  return std::unexpected(ErrorChain("first rendered frame was not observed for cycle " +
                                    std::to_string(cycle) + " within " +
                                    std::to_string(timeout.count()) + " ms"));
}

std::string_view bool_text(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::expected<void, ErrorChain> run_driver(DriverInputs inputs) {
  const TtfpRun& run = inputs.run;
  const bool manual = inputs.shortcut.trigger_kind == HotKeyTrigger::manual;
  std::vector<std::chrono::nanoseconds> samples;
  samples.reserve(run.cycles);
  for (std::size_t cycle = 1; cycle <= run.cycles; ++cycle) {
    // Written before the trigger, so that with a manual shortcut the line tells the person when to
    // press.
    write_diagnostic("qv-background measure-ttfp: cycle=" + std::to_string(cycle) +
                     " waiting_for_manual_hotkey=" + std::string(bool_text(manual)));
    if (auto triggered = inputs.shortcut.trigger(); !triggered)
      return std::unexpected(
          triggered.error().context("failed to trigger registered global hotkey"));
    // The press time must be in the slot before the show is posted. The rendering notifier takes
    // it on the first finished frame and ignores frames drawn while the slot is empty, so with a
    // later store the first frame could go unmeasured.
    const HotkeyActivation pressed =
        QV_TRY(await_activation(inputs.activations, run.timeout, cycle));
    *inputs.pending->lock() = pressed.pressed_at;
    QV_TRY(perform(kShowRequest, inputs.launcher, run.timeout, cycle));
    const TtfpFrameMeasurement frame = QV_TRY(await_first_frame(inputs.frames, run.timeout, cycle));
    // A frame stamped earlier than the press counts as 0, not as a negative time.
    const auto sample = std::max(std::chrono::nanoseconds::zero(),
                                 std::chrono::nanoseconds(frame.rendered_at - frame.pressed_at));
    // Only the printed value is cut to whole microseconds, 1234567 ns giving 1234; the sample
    // keeps its nanoseconds.
    write_diagnostic(
        "qv-background measure-ttfp: cycle=" + std::to_string(cycle) +
        " hotkey_to_first_frame_us=" +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(sample).count()));
    samples.push_back(sample);
    // Hiding ends the cycle, so the next show starts from a hidden launcher again.
    QV_TRY(perform(kHideRequest, inputs.launcher, run.timeout, cycle));
    // Frames the show's transition or the hide drew late belong to this
    // cycle, never to the next.
    while (inputs.frames.try_receive()) {
    }
  }
  // With run.cycles at 0 there are no samples and from_samples returns an error.
  const TtfpStats stats = QV_TRY(TtfpStats::from_samples(samples));
  write_diagnostic(ttfp_summary_line(stats));
  // Comes after the summary, so a run that misses the target still prints its figures.
  return check_ttfp_target(stats);
}

}  // namespace qv_background::ttfp
