#pragma once
// The cycle loop of the shortcut-to-first-frame measurement, run on a
// thread of its own while the UI event loop runs on the main thread. It
// reaches the launcher only through posted request-and-reply closures, and
// the rendering notifier only through the pending slot and the frame
// channel.

#include <expected>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/app_shell/measurement_hotkey.hpp"
#include "qv_background/diagnostics/ttfp_measurement.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/event_loop.hpp"

namespace qv_background::ttfp {

// The launcher as a thread other than the UI thread reaches it.
struct PostedLauncher {
  qv_platform::ui::LoopPoster ui_loop;
  // Made on the UI thread; upgraded only there.
  WeakLauncherWindow window;
  LauncherVisibleFlag launcher_visible;
  SharedLauncherAnimation animation;
  // Whether its show brings it forward (LauncherController::activate_on_show).
  LauncherActivation activate_on_show = LauncherActivation::activate;
};

struct DriverInputs {
  TtfpRun run;
  TtfpShortcut shortcut;
  qv_base::Receiver<HotkeyActivation> activations;
  TtfpPendingSlot pending;
  qv_base::Receiver<TtfpFrameMeasurement> frames;
  PostedLauncher launcher;
};

// Runs the cycles, writing a waiting line and a sample line for each, then
// the summary; the first error ends the run.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_driver(DriverInputs inputs);

}  // namespace qv_background::ttfp
