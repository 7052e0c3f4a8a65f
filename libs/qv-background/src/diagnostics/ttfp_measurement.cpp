/*
 * Sets up one measurement run around the UI event loop and returns the driver's verdict.
 * measure_ttfp installs a rendering notifier on the launcher window, writes the header lines,
 * starts the driver on a worker thread and runs the loop on the calling thread, so that the
 * driver's posted shows and hides can execute. The press time travels through the pending slot to
 * the notifier, which answers on the frame channel. When the driver is done it sends its result
 * and quits the loop; the thread is then joined and the result read.
 */
#include "qv_background/diagnostics/ttfp_measurement.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_platform/worker_thread.hpp"
#include "ttfp_driver.hpp"

namespace qv_background {

namespace {

using qv_base::ErrorChain;

constexpr std::size_t kDriverStackBytes = 2 * 1024 * 1024;

// How the shortcut is registered: a passive grab of the key combination on
// the X server's root window.
constexpr std::string_view kRegistration = "x11-root-window-key-grab";
// What a sample spans.
constexpr std::string_view kTimestamp = "hotkey-press-to-after-rendering-notification";

// The third header line, by how the shortcut is pressed: the limitation
// each way of pressing brings.
struct TriggerHeader {
  HotKeyTrigger kind;
  std::string_view line;
};

constexpr TriggerHeader kTriggerHeaders[] = {
    {HotKeyTrigger::manual,
     "qv-background measure-ttfp: manual_trigger_required=true "
     "limitation=synthetic-key-events-need-the-accessibility-permission-so-real-hotkey-presses-"
     "are-awaited"},
    {HotKeyTrigger::synthesized,
     "qv-background measure-ttfp: manual_trigger_required=false "
     "limitation=xtest-synthetic-key-events-skip-the-keyboard-device-so-its-latency-is-not-"
     "measured"},
};

void write_header(const TtfpShortcut& shortcut, const TtfpRun& run) {
  write_diagnostic("qv-background measure-ttfp: registered hotkey=" + shortcut.name +
                   " backend=" + std::string(kRegistration) +
                   " hidden=true cycles=" + std::to_string(run.cycles) + " timeout_ms=" +
                   std::to_string(run.timeout.count()) + " timestamp=" + std::string(kTimestamp));
  write_diagnostic(
      "qv-background measure-ttfp: limitation=timestamp-after-scene-rendering-before-the-frame-"
      "reaches-the-x-server");
  // A kind without a row in the table gets no third line.
  for (const TriggerHeader& header : kTriggerHeaders) {
    if (header.kind == shortcut.trigger_kind)
      write_diagnostic(header.line);
  }
}

// Leaves the window's rendering notifier empty again when the measurement
// ends, so that the window keeps no sender of a finished run.
class InstalledNotifier {
 public:
  explicit InstalledNotifier(qv_platform::ui::WindowAdapter& adapter) : adapter_(adapter) {}
  // A copy would clear the notifier when it went away, while the measurement might still need it.
  InstalledNotifier(const InstalledNotifier&) = delete;
  InstalledNotifier& operator=(const InstalledNotifier&) = delete;
  ~InstalledNotifier() { (void)adapter_.set_rendering_notifier({}); }

 private:
  qv_platform::ui::WindowAdapter& adapter_;
};

}  // namespace

// The returned closure holds the clock by reference, so the clock must outlive the notifier's stay
// on the window.
qv_platform::ui::RenderingNotifier ttfp_rendering_notifier(
    TtfpPendingSlot pending, qv_base::Sender<TtfpFrameMeasurement> frames, qv_base::Clock& clock) {
  return [pending = std::move(pending), frames = std::move(frames),
          &clock](qv_platform::ui::RenderingState state) {
    if (state != qv_platform::ui::RenderingState::after_rendering)
      return;
    // Taking the time also empties the slot, so one press yields one measurement: later frames
    // find nothing and send nothing until the next press is stored. The lock is released at the
    // end of this statement, before the clock is read and the channel used.
    const auto pressed_at = std::exchange(*pending->lock(), std::nullopt);
    if (pressed_at)
      frames.send({*pressed_at, clock.now()});
  };
}

// The trigger keeps a reference to the hotkey, which must outlive the shortcut and whatever it is
// moved into.
TtfpShortcut ttfp_shortcut(const MeasurementHotKey& hotkey) {
  return {.name = hotkey.hotkey().display(),
          .trigger_kind = hotkey.trigger_kind(),
          .trigger = [&hotkey] { return hotkey.trigger(); }};
}

std::expected<void, ErrorChain> measure_ttfp(const LauncherController& controller,
                                             qv_platform::ui::EventLoop& loop,
                                             TtfpShortcut shortcut,
                                             qv_base::Receiver<HotkeyActivation> activations,
                                             TtfpRun run, qv_base::Clock& clock) {
  const TtfpPendingSlot pending = make_ttfp_pending_slot();
  auto [frame_sender, frames] = qv_base::channel<TtfpFrameMeasurement>();
  qv_platform::ui::WindowAdapter& adapter = controller.window().window().adapter();
  if (auto installed =
          adapter.set_rendering_notifier(ttfp_rendering_notifier(pending, frame_sender, clock));
      !installed)
    return std::unexpected(ErrorChain::caused_by(
        "the launcher window has no usable rendering notifier", installed.error().message));
  // Created only once the install succeeded, and destroyed on return, so the notifier is cleared
  // after the driver has been joined.
  const InstalledNotifier notifier(adapter);
  // Has to precede the inputs below, which move the shortcut away.
  write_header(shortcut, run);

  auto [result_sender, results] = qv_base::channel<std::expected<void, ErrorChain>>();
  ttfp::DriverInputs inputs{
      .run = run,
      .shortcut = std::move(shortcut),
      .activations = std::move(activations),
      .pending = pending,
      .frames = std::move(frames),
      .launcher = {.ui_loop = loop.poster(),
                   .window = controller.weak(),
                   .launcher_visible = controller.launcher_visible(),
                   .animation = controller.animation(),
                   .activate_on_show = controller.activate_on_show()
                                           ? LauncherActivation::activate
                                           : LauncherActivation::leave_inactive},
  };
  // The captures of this lambda are const, but what the shared_ptr points to is not, so run_driver
  // can still be given the inputs by move.
  auto driver = qv_platform::WorkerThread::spawn(
      "", kDriverStackBytes,
      [inputs = std::make_shared<ttfp::DriverInputs>(std::move(inputs)),
       results = std::move(result_sender), ui_loop = loop.poster()] {
        // Sent before the quit, so the result is waiting when the loop returns.
        results.send(ttfp::run_driver(std::move(*inputs)));
        ui_loop.quit();
      });
  if (!driver) {
    write_diagnostic("failed to spawn thread: " + driver.error().message());
    std::abort();
  }
  loop.run();
  // The driver quits the loop as its last act.
  driver->join();
  // No waiting is needed after the join: a result was either sent by now or never will be.
  std::optional<std::expected<void, ErrorChain>> result = results.try_receive();
  if (!result)
    return std::unexpected(ErrorChain("TTFP driver stopped without reporting a result"));
  return std::move(*result);
}

}  // namespace qv_background
