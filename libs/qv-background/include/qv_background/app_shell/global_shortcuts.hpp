#pragma once
// The launcher's three system-wide shortcuts: coding and web chat show the
// launcher in their mode (or hide it when it already shows that mode), and
// hold-to-talk dictates while it is held down.
//
//   auto shortcuts = QV_TRY(RegisteredLauncherShortcuts::create(
//       coding, web_chat, hold_to_talk,
//       LauncherActivationContext{.audio = audio, .window = controller.weak(), ...}));
//   loop->run();
//   // dropping `shortcuts` unregisters the three
//
// Key events arrive on the hot-key layer's thread; the handler touches no
// window there: launcher activations are posted to the UI event loop and
// voice commands go through the voice-input controller.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qv_background/app_shell/shortcut_activation.hpp"
#include "qv_background/audio/audio_entry.hpp"
#include "qv_background/view_model/records.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/hotkey.hpp"
#include "qv_platform/ui/global_hotkeys.hpp"

namespace qv_background {

// Shortcuts grabbed through one manager, given up in the order they were
// grabbed (failures ignored) before the manager goes.
class HotKeyRegistration {
 public:
  explicit HotKeyRegistration(std::unique_ptr<qv_platform::ui::GlobalHotKeyManager> manager)
      : manager_(std::move(manager)) {}
  HotKeyRegistration(HotKeyRegistration&&) noexcept = default;
  HotKeyRegistration& operator=(HotKeyRegistration&&) noexcept;
  ~HotKeyRegistration() { release(); }

  // Grabs `hotkey`, or the layer's error.
  [[nodiscard]] std::expected<void, qv_platform::ui::UiError> add(
      const qv_platform::hotkey::HotKey& hotkey);
  [[nodiscard]] const std::vector<qv_platform::hotkey::HotKey>& hotkeys() const noexcept {
    return hotkeys_;
  }

 private:
  void release() noexcept;

  std::unique_ptr<qv_platform::ui::GlobalHotKeyManager> manager_;
  std::vector<qv_platform::hotkey::HotKey> hotkeys_;
};

// The ids of the launcher's shortcuts (qv_platform::hotkey::HotKey::id()).
struct LauncherShortcutIds {
  std::uint32_t hold_to_talk = 0;
  std::uint32_t coding = 0;
  std::uint32_t web_chat = 0;
};

// Where the launcher shortcuts' events go; both are called on the hot-key
// layer's thread.
struct LauncherShortcutOutlets {
  // Hold-to-talk start on its press, stop on each release (also one whose
  // press was missed).
  std::function<void(audio::AudioEntryCommand)> voice;
  // A press of coding (Task) or web chat (WebChat).
  std::function<void(view_model::LauncherMode)> activate;
};

// The outlets of a running launcher: voice commands to the context's
// voice-input controller, activations posted to the UI event loop, where
// they run activate_launcher_shortcut (dropped once the loop is gone).
[[nodiscard]] LauncherShortcutOutlets outlets_for(LauncherActivationContext context);

// The process-wide handler of the launcher shortcuts: hold-to-talk presses
// and releases become voice commands, presses of coding and web chat become
// activations, and every other event is ignored.
[[nodiscard]] qv_platform::ui::GlobalHotKeyHandler launcher_shortcut_handler(
    LauncherShortcutIds ids, LauncherShortcutOutlets outlets);

class RegisteredLauncherShortcuts {
 public:
  // Registers the three as create_with_outlets does, with the outlets of
  // `context` when there is one; without, no handler is installed.
  [[nodiscard]] static std::expected<RegisteredLauncherShortcuts, qv_base::ErrorChain> create(
      const qv_platform::hotkey::HotKey& coding, const qv_platform::hotkey::HotKey& web_chat,
      const qv_platform::hotkey::HotKey& hold_to_talk,
      std::optional<LauncherActivationContext> context,
      const qv_platform::ui::GlobalHotKeyOptions& options = {});
  // Registers coding, web chat and hold-to-talk in that order and, with
  // outlets, installs the launcher shortcut handler in the options' slot
  // (which keeps the first handler it is given). Fails with "failed to
  // create global hotkey manager", "failed to register coding hotkey
  // <shortcut>", "failed to register web chat hotkey <shortcut>" or "failed
  // to register hold-to-talk hotkey <shortcut>", the layer's error as cause;
  // then nothing stays registered.
  [[nodiscard]] static std::expected<RegisteredLauncherShortcuts, qv_base::ErrorChain>
  create_with_outlets(const qv_platform::hotkey::HotKey& coding,
                      const qv_platform::hotkey::HotKey& web_chat,
                      const qv_platform::hotkey::HotKey& hold_to_talk,
                      std::optional<LauncherShortcutOutlets> outlets,
                      const qv_platform::ui::GlobalHotKeyOptions& options = {});

  // Coding, web chat, hold-to-talk.
  [[nodiscard]] const std::vector<qv_platform::hotkey::HotKey>& hotkeys() const noexcept {
    return registration_.hotkeys();
  }

 private:
  explicit RegisteredLauncherShortcuts(HotKeyRegistration registration)
      : registration_(std::move(registration)) {}

  HotKeyRegistration registration_;
};

}  // namespace qv_background
