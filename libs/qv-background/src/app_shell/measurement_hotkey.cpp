/*
 * Registers a global hotkey for measuring the launcher and can press it artificially. A press
 * while the launcher is marked visible posts a hide to the UI loop; otherwise the press is sent to
 * the measuring side with the time it was handled. The handler reads the shared flag directly but
 * leaves the window to the loop.
 */
#include "qv_background/app_shell/measurement_hotkey.hpp"

#include <memory>
#include <utility>

#include "qv_background/app_shell/launcher_visibility.hpp"

namespace qv_background {

namespace {

using qv_platform::ui::GlobalHotKeyEvent;
using qv_platform::ui::HotKeyState;

void hide_measured_launcher(const MeasuredLauncher& launcher) {
  if (const SharedLauncherWindow window = launcher.window.upgrade()) {
    // hide_launcher reports its own failure.
    [[maybe_unused]] const auto hidden =
        hide_launcher(window, launcher.launcher_visible, launcher.animation);
  }
}

}  // namespace

std::expected<RegisteredHotKey, qv_base::ErrorChain> RegisteredHotKey::create(
    const qv_platform::hotkey::HotKey& shortcut, MeasuredLauncher launcher,
    qv_base::Sender<HotkeyActivation> activations,
    const qv_platform::ui::GlobalHotKeyOptions& options, qv_base::Clock& clock) {
  auto manager = qv_platform::ui::GlobalHotKeyManager::create(options);
  if (!manager) {
    return std::unexpected(qv_base::ErrorChain::caused_by("failed to create global hotkey manager",
                                                          manager.error().message));
  }
  // From here the registration object owns the manager, so the early return below gives it up as
  // well.
  HotKeyRegistration registration(std::move(*manager));
  if (auto added = registration.add(shortcut); !added) {
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "failed to register global hotkey " + shortcut.display(), added.error().message));
  }
  // One shared, constant copy serves both the handler and the hide tasks it posts, so a task still
  // has its data if the handler is replaced first.
  auto shared = std::make_shared<const MeasuredLauncher>(std::move(launcher));
  // Installed after the key is registered, so a failed registration leaves the handlers untouched.
  // The clock is captured by reference and must outlive the handler.
  options.handlers->install([shared, id = shortcut.id(), activations = std::move(activations),
                             &clock](const GlobalHotKeyEvent& event) {
    // Other hotkeys and the release of this one arrive here too; without this test one keystroke
    // could count twice.
    if (event.id != id || event.state != HotKeyState::pressed)
      return;
    if (shared->launcher_visible->load()) {
      // Refused once the loop is gone: nothing is left to hide.
      [[maybe_unused]] const bool posted =
          shared->ui_loop.post([shared] { hide_measured_launcher(*shared); });
      return;
    }
    // A closed channel means nobody measures any more.
    [[maybe_unused]] const bool sent = activations.send(HotkeyActivation{clock.now()});
  });
  return RegisteredHotKey(std::move(registration));
}

// A failed connection is not an error: the hotkey still answers to real presses, and trigger then
// does nothing.
MeasurementHotKey MeasurementHotKey::create(RegisteredHotKey registration,
                                            const std::string& display) {
  auto synthesizer = qv_platform::ui::HotKeySynthesizer::connect(display);
  if (!synthesizer)
    return MeasurementHotKey(std::move(registration));
  return MeasurementHotKey(std::move(registration), std::move(*synthesizer));
}

std::expected<void, qv_base::ErrorChain> MeasurementHotKey::trigger() const {
  // Success here means no more than that nothing went wrong, as no key is pressed without a
  // synthesizer.
  if (!synthesizer_)
    return {};
  if (auto pressed = synthesizer_->press(hotkey()); !pressed)
    return std::unexpected(qv_base::ErrorChain(pressed.error().message));
  return {};
}

}  // namespace qv_background
