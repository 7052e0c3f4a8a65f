#pragma once
// The one shortcut of the diagnostic modes that measure the launcher: its
// presses, stamped with the monotonic time, go to the measuring driver over
// a channel instead of to the launcher. Pressed while the launcher shows,
// it hides the launcher instead.
//
//   auto [activations, inbox] = qv_base::channel<HotkeyActivation>();
//   auto hotkey = QV_TRY(RegisteredHotKey::create(coding, target, activations));
//   const auto measurement = MeasurementHotKey::create(std::move(hotkey), options.display);
//   QV_TRY(measurement.trigger());         // pressed through XTEST
//   const auto pressed = inbox.receive_until(deadline);

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv_background/app_shell/global_shortcuts.hpp"
#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/clock.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/hotkey.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/global_hotkeys.hpp"
#include "qv_platform/ui/hotkey_synthesizer.hpp"

namespace qv_background {

// A press of the measurement shortcut: the monotonic time its key went down.
struct HotkeyActivation {
  std::chrono::steady_clock::time_point pressed_at;
  friend bool operator==(const HotkeyActivation&, const HotkeyActivation&) = default;
};

// The launcher a press hides while it shows.
struct MeasuredLauncher {
  // Made on the UI thread.
  WeakLauncherWindow window;
  LauncherVisibleFlag launcher_visible;
  SharedLauncherAnimation animation;
  // The UI event loop, which the hide is posted to.
  qv_platform::ui::LoopPoster ui_loop;
};

class RegisteredHotKey {
 public:
  // Registers `shortcut` and installs, in the options' slot, a handler that
  // ignores releases and other shortcuts; a press posts hide_launcher to the
  // UI loop while the launcher-visible flag is set (done there only while
  // the window exists), and otherwise sends `clock`'s time to `activations`
  // (dropped when the channel is closed). Fails with "failed to create
  // global hotkey manager" or "failed to register global hotkey
  // <shortcut>", the layer's error as cause.
  [[nodiscard]] static std::expected<RegisteredHotKey, qv_base::ErrorChain> create(
      const qv_platform::hotkey::HotKey& shortcut, MeasuredLauncher launcher,
      qv_base::Sender<HotkeyActivation> activations,
      const qv_platform::ui::GlobalHotKeyOptions& options = {},
      qv_base::Clock& clock = qv_base::system_clock());

  [[nodiscard]] const qv_platform::hotkey::HotKey& hotkey() const noexcept {
    return registration_.hotkeys().front();
  }

 private:
  explicit RegisteredHotKey(HotKeyRegistration registration)
      : registration_(std::move(registration)) {}

  HotKeyRegistration registration_;
};

// How presses of the measurement shortcut come about.
enum class HotKeyTrigger : std::uint8_t {
  // The program presses the shortcut itself, through XTEST.
  synthesized,
  // The display cannot synthesise key events: a person presses it.
  manual,
};

// The measurement shortcut with the function that makes it fire.
class MeasurementHotKey {
 public:
  // Presses the registered shortcut through a synthesiser on `display` (""
  // for $DISPLAY); where none can connect (no XTEST extension), trigger()
  // does nothing and the shortcut must be pressed by a person.
  [[nodiscard]] static MeasurementHotKey create(RegisteredHotKey registration,
                                                const std::string& display);
  // A shortcut only a person presses.
  explicit MeasurementHotKey(RegisteredHotKey registration)
      : registration_(std::move(registration)) {}

  [[nodiscard]] const qv_platform::hotkey::HotKey& hotkey() const noexcept {
    return registration_.hotkey();
  }
  [[nodiscard]] HotKeyTrigger trigger_kind() const noexcept {
    return synthesizer_ ? HotKeyTrigger::synthesized : HotKeyTrigger::manual;
  }
  // Presses and releases the shortcut, which then reaches its handler as a
  // person's press would; fails with the layer's error. Without a
  // synthesiser, does nothing and succeeds. One thread at a time.
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> trigger() const;

 private:
  MeasurementHotKey(RegisteredHotKey registration,
                    std::unique_ptr<qv_platform::ui::HotKeySynthesizer> synthesizer)
      : registration_(std::move(registration)), synthesizer_(std::move(synthesizer)) {}

  RegisteredHotKey registration_;
  std::unique_ptr<qv_platform::ui::HotKeySynthesizer> synthesizer_;
};

}  // namespace qv_background
