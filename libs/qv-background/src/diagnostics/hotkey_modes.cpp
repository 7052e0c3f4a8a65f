/*
 * Runs the diagnostic modes that need the coding shortcut registered. Each builds a hidden
 * launcher and registers the configured shortcut with a channel for its presses. The ttfp mode
 * then hands both to measure_ttfp, the X11 check has another thread press the shortcut and waits
 * for it to arrive, and the idle CPU mode ends in an error after its set-up. In each mode the
 * launcher is declared before the shortcut, so the registration is released while the window and
 * loop it was given still exist.
 */
#include "qv_background/diagnostics/hotkey_modes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/app_shell/launcher_visuals.hpp"
#include "qv_background/app_shell/measurement_hotkey.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/diagnostics/audio_footprint.hpp"
#include "qv_background/diagnostics/diagnostic_launcher.hpp"
#include "qv_background/diagnostics/ttfp_measurement.hpp"
#include "qv_background/hotkey_values.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/ui/hotkey_synthesizer.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background {

namespace {

using qv_base::ErrorChain;

constexpr std::size_t kSynthesizerStackBytes = 512 * 1024;
// How long the synthesiser may take to say it is done once its press came.
constexpr std::chrono::seconds kSynthesizerReportLimit{1};

// The display the launcher, the shortcut and its presses are on: "" is
// $DISPLAY's.
constexpr std::string_view kDisplay = "";

// The coding shortcut registered for a mode: its presses arrive on
// `activations` while the launcher is hidden.
struct ModeShortcut {
  RegisteredHotKey registration;
  qv_base::Receiver<HotkeyActivation> activations;
};

// The diagnostic launcher over the current repository, checked to start
// hidden at its default width.
std::expected<DiagnosticLauncher, ErrorChain> build_hidden_launcher() {
  DiagnosticLauncher launcher = QV_TRY(build_diagnostic_launcher(
      LauncherSetup::current_workspace(), {.display = std::string(kDisplay)}));
  // Checked before a shortcut is registered, so a launcher that starts out visible cannot be
  // mistaken for the effect of a press.
  QV_TRY(ensure_hidden_default_size(launcher.controller().window()));
  return launcher;
}

std::expected<ModeShortcut, ErrorChain> register_coding_shortcut(const DiagnosticLauncher& launcher,
                                                                 const Tier1Config& config) {
  // Parsed before anything is registered; a bad setting ends the mode with "invalid coding hotkey"
  // in its error.
  const qv_platform::hotkey::HotKey coding =
      QV_TRY(parse_hotkey_as("invalid coding hotkey", config.coding_hotkey));
  const LauncherController& controller = launcher.controller();
  // The sender goes into the registration and the receiver back to the mode, which can then wait
  // for a press with a deadline.
  auto [sender, activations] = qv_base::channel<HotkeyActivation>();
  // The window is passed as a weak reference, so the registration alone does not keep it alive;
  // the poster is its way to hand work to the launcher's loop.
  RegisteredHotKey registration =
      QV_TRY(RegisteredHotKey::create(coding,
                                      {.window = controller.weak(),
                                       .launcher_visible = controller.launcher_visible(),
                                       .animation = controller.animation(),
                                       .ui_loop = launcher.loop().poster()},
                                      std::move(sender)));
  return ModeShortcut{std::move(registration), std::move(activations)};
}

// Presses `shortcut` once on a detached thread of its own and reports how
// that went on `report`. A display that cannot synthesise key events is
// told as the platform this mode needs.
std::expected<void, ErrorChain> start_synthesizer(
    const qv_platform::hotkey::HotKey& shortcut,
    qv_base::Sender<std::expected<void, ErrorChain>> report) {
  // The lambda captures the shortcut and the sender by value, because the thread can outlive this
  // call and its arguments.
  auto thread = qv_platform::WorkerThread::spawn(
      "qv-background-hotkey-synthesizer", kSynthesizerStackBytes, [shortcut, report] {
        auto synthesizer = qv_platform::ui::HotKeySynthesizer::connect(std::string(kDisplay));
        if (!synthesizer) {
          report.send(std::unexpected(ErrorChain::caused_by(
              "--verify-hotkey-x11 is only available on Linux/X11", synthesizer.error().message)));
          return;
        }
        // A failed press is sent as an error value, so the waiting side hears of the end either
        // way.
        auto pressed = (*synthesizer)->press(shortcut);
        report.send(pressed ? std::expected<void, ErrorChain>()
                            : std::unexpected(ErrorChain(pressed.error().message)));
      });
  // Returned directly and not sent on the channel: without a thread nobody would send a report.
  if (!thread)
    return std::unexpected(ErrorChain::caused_by("failed to start the hotkey synthesizer thread",
                                                 thread.error().message()));
  // Dropping the handle detaches it: it only sends its one report.
  return {};
}

}  // namespace

std::expected<void, ErrorChain> run_measure_ttfp_mode(const Tier1Config& config,
                                                      const Tier1Mode::MeasureTtfp& mode) {
  const DiagnosticLauncher launcher = QV_TRY(build_hidden_launcher());
  ModeShortcut shortcut = QV_TRY(register_coding_shortcut(launcher, config));
  // Takes the registration out of shortcut and leaves the receiver there for the call below. It is
  // a named local so that it lives until measure_ttfp returns.
  const MeasurementHotKey hotkey =
      MeasurementHotKey::create(std::move(shortcut.registration), std::string(kDisplay));
  return measure_ttfp(
      launcher.controller(), launcher.loop(), ttfp_shortcut(hotkey),
      std::move(shortcut.activations),
      {.cycles = mode.cycles,
       .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(mode.timeout)});
}

std::expected<void, ErrorChain> run_verify_hotkey_x11_mode(const Tier1Config& config,
                                                           const Tier1Mode::VerifyHotkeyX11& mode) {
  const DiagnosticLauncher launcher = QV_TRY(build_hidden_launcher());
  ModeShortcut shortcut = QV_TRY(register_coding_shortcut(launcher, config));
  // Refers into shortcut, so the registration must not be moved away while coding is in use, as
  // the other two modes do with theirs.
  const qv_platform::hotkey::HotKey& coding = shortcut.registration.hotkey();
  write_diagnostic("qv-background verify-hotkey-x11: registered hotkey=" + coding.display() +
                   " hidden=true width=" + std::to_string(static_cast<int>(kLauncherWidth)));

  // A second channel beside activations: that one shows that the press reached the handler, this
  // one that the synthesizer finished.
  auto [report, reports] = qv_base::channel<std::expected<void, ErrorChain>>();
  QV_TRY(start_synthesizer(coding, std::move(report)));

  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(mode.timeout);
  // The deadline starts after the thread was launched, so it also covers connecting to the
  // display. With the default 5000 ms the mode waits at most 5 seconds here and 1 more for the
  // report. The steady clock keeps changes of the system time out of it.
  if (!shortcut.activations.receive_until(std::chrono::steady_clock::now() + timeout))
    return std::unexpected(ErrorChain("global hotkey did not reach the hotkey handler within " +
                                      std::to_string(timeout.count()) + " ms"));
  // Two layers: an empty optional means that no report came in time, an error inside it that the
  // synthesizer reported a failure.
  const std::optional<std::expected<void, ErrorChain>> synthesized =
      reports.receive_until(std::chrono::steady_clock::now() + kSynthesizerReportLimit);
  if (!synthesized)
    return std::unexpected(ErrorChain("hotkey trigger did not report completion"));
  if (!*synthesized)
    return std::unexpected(synthesized->error().context("failed to synthesize global hotkey"));

  // This function does not turn the launcher's loop itself, so it shows the window with a direct
  // call.
  const LauncherController& controller = launcher.controller();
  QV_TRY(show_launcher(controller.weak().upgrade(), controller.launcher_visible(),
                       controller.animation(), LauncherActivation::activate));
  // A show that returned without error is not enough: the controller must also say it is visible
  // before the success line is written.
  if (!controller.is_visible())
    return std::unexpected(ErrorChain("hotkey did not show launcher window within " +
                                      std::to_string(timeout.count()) + " ms"));
  write_diagnostic("qv-background verify-hotkey-x11: visible=true");
  return {};
}

std::expected<void, ErrorChain> run_measure_idle_cpu_mode(const Tier1Config& config) {
  // The set-up runs in full, so a launcher or shortcut that cannot be set up is reported ahead of
  // the missing CPU sampling.
  const DiagnosticLauncher launcher = QV_TRY(build_hidden_launcher());
  ModeShortcut shortcut = QV_TRY(register_coding_shortcut(launcher, config));
  const MeasurementHotKey hotkey =
      MeasurementHotKey::create(std::move(shortcut.registration), std::string(kDisplay));
  // This program samples no CPU time: the measurement ends here, the
  // shortcut and the launcher let go on the way out.
  return std::unexpected(ErrorChain(std::string(kIdleCpuSamplerLeftOut))
                             .context(std::string(kCpuSamplingUnavailable))
                             .context("failed to read initial CPU sample"));
}

}  // namespace qv_background
