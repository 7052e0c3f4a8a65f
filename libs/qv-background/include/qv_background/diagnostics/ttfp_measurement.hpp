#pragma once
// Shortcut-to-first-frame latency of the launcher: a driver thread presses
// the measurement shortcut, shows the launcher and waits for the first frame
// rendered after the press, once per cycle, while the UI event loop runs on
// the calling thread.
//
//   auto [activations, inbox] = qv_base::channel<HotkeyActivation>();
//   const auto hotkey = MeasurementHotKey::create(QV_TRY(RegisteredHotKey::create(...)), "");
//   QV_TRY(measure_ttfp(controller, *loop, ttfp_shortcut(hotkey), std::move(inbox),
//                       {.cycles = 100, .timeout = std::chrono::seconds(5)}));
//
// Each cycle writes its sample as a diagnostic line; the run ends with the
// summary line and fails when the median misses the target (ttfp_stats.hpp).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/measurement_hotkey.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/clock.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/guarded.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_background {

// One first frame: the press it belongs to and when its rendering ended
// (monotonic clock).
struct TtfpFrameMeasurement {
  std::chrono::steady_clock::time_point pressed_at;
  std::chrono::steady_clock::time_point rendered_at;
  friend bool operator==(const TtfpFrameMeasurement&, const TtfpFrameMeasurement&) = default;
};

// The press still waiting for its first frame: set by the driver, taken by
// the rendering notifier.
using TtfpPendingSlot =
    std::shared_ptr<qv_base::Guarded<std::optional<std::chrono::steady_clock::time_point>>>;

[[nodiscard]] inline TtfpPendingSlot make_ttfp_pending_slot() {
  return std::make_shared<qv_base::Guarded<std::optional<std::chrono::steady_clock::time_point>>>();
}

// After each rendered frame, takes the pending press (leaving the slot
// empty) and, when there was one, sends it with `clock`'s time to `frames`:
// only the first frame after a press is measured. Other notifications are
// ignored.
[[nodiscard]] qv_platform::ui::RenderingNotifier ttfp_rendering_notifier(
    TtfpPendingSlot pending, qv_base::Sender<TtfpFrameMeasurement> frames,
    qv_base::Clock& clock = qv_base::system_clock());

// The shortcut as the measurement presses it.
struct TtfpShortcut {
  // As the hot-key layer writes it ("Cmd+Shift+Space").
  std::string name;
  HotKeyTrigger trigger_kind = HotKeyTrigger::manual;
  // Makes the shortcut fire (called on the driver thread).
  std::function<std::expected<void, qv_base::ErrorChain>()> trigger;
};

// The shortcut of `hotkey`, which must outlive the measurement.
[[nodiscard]] TtfpShortcut ttfp_shortcut(const MeasurementHotKey& hotkey);

struct TtfpRun {
  std::size_t cycles = 100;
  // How long each wait of a cycle may take: for the activation, each
  // launcher request's reply, and the first frame.
  std::chrono::milliseconds timeout{5000};
};

// Installs the rendering notifier on the controller's window, writes the
// three header lines, runs the driver on a thread of its own and the UI
// event loop here until the driver quits it, and gives the driver's result.
// `activations` carries the shortcut's presses. Fails with "the launcher
// window has no usable rendering notifier" (the toolkit's reason as cause)
// before any cycle, or with the driver's first error, or with the median
// target's error. A driver thread that cannot start stops the process.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> measure_ttfp(
    const LauncherController& controller, qv_platform::ui::EventLoop& loop, TtfpShortcut shortcut,
    qv_base::Receiver<HotkeyActivation> activations, TtfpRun run,
    qv_base::Clock& clock = qv_base::system_clock());

}  // namespace qv_background
