/*
 * Registers the launcher's three global hotkeys and turns their events into voice commands or
 * launcher activations. create() wraps an activation context in two outlets, create_with_outlets()
 * registers the keys and installs one handler, and that handler picks an outlet by hotkey id.
 * Activations are posted to the UI loop, while voice commands are sent directly.
 * HotKeyRegistration keeps the manager together with the keys it accepted, so they can be released
 * together.
 */
#include "qv_background/app_shell/global_shortcuts.hpp"

#include <string_view>
#include <utility>

namespace qv_background {

namespace {

using qv_platform::hotkey::HotKey;
using qv_platform::ui::GlobalHotKeyEvent;
using qv_platform::ui::HotKeyState;
using view_model::LauncherMode;

// The three shortcuts in registration order, with the name each failure
// gives them.
struct LauncherShortcut {
  // A reference, so the hotkey must outlive this entry. The entries here live only within the call
  // that was given the hotkeys.
  const HotKey& hotkey;
  std::string_view name;
};

}  // namespace

HotKeyRegistration& HotKeyRegistration::operator=(HotKeyRegistration&& other) noexcept {
  // On self-assignment, release() would drop the very manager about to be moved.
  if (this != &other) {
    // The old keys are unregistered while their manager is still here, before it is replaced.
    release();
    manager_ = std::move(other.manager_);
    hotkeys_ = std::move(other.hotkeys_);
  }
  return *this;
}

std::expected<void, qv_platform::ui::UiError> HotKeyRegistration::add(const HotKey& hotkey) {
  auto added = manager_->register_hotkey(hotkey);
  // Only accepted keys are kept, so release() does not try to unregister one that was refused.
  if (added)
    hotkeys_.push_back(hotkey);
  return added;
}

void HotKeyRegistration::release() noexcept {
  // Once released there is no manager, so a further call does nothing.
  if (!manager_)
    return;
  // The handler slot is not cleared: it keeps its first handler for the life
  // of the process, which is what every user of it relies on.
  for (const HotKey& hotkey : hotkeys_)
    [[maybe_unused]] const auto ignored = manager_->unregister_hotkey(hotkey);
  hotkeys_.clear();
  // Last, because the loop above unregisters through the manager.
  manager_.reset();
}

LauncherShortcutOutlets outlets_for(LauncherActivationContext context) {
  // Both outlets share one context. The posted closure holds it as well, so it stays alive until a
  // queued activation has run, even if the outlets are gone by then.
  auto shared = std::make_shared<const LauncherActivationContext>(std::move(context));
  return {
      .voice = [shared](audio::AudioEntryCommand command) { shared->audio.send(command); },
      .activate =
          [shared](LauncherMode mode) {
            // Refused once the loop is gone: the activation is dropped.
            [[maybe_unused]] const bool posted =
                shared->ui_loop.post([shared, mode] { activate_launcher_shortcut(*shared, mode); });
          },
  };
}

qv_platform::ui::GlobalHotKeyHandler launcher_shortcut_handler(LauncherShortcutIds ids,
                                                               LauncherShortcutOutlets outlets) {
  return [ids, outlets = std::move(outlets)](const GlobalHotKeyEvent& event) {
    const bool pressed = event.state == HotKeyState::pressed;
    // Hold-to-talk needs both edges of the key: pressing starts it and releasing stops it. It is
    // handled before the release filter below, which would swallow the stop.
    if (event.id == ids.hold_to_talk) {
      outlets.voice(pressed ? audio::AudioEntryCommand::hold_to_talk_start()
                            : audio::AudioEntryCommand::hold_to_talk_stop());
      return;
    }
    // The other two act on the press alone; without this, letting go would activate the launcher a
    // second time.
    if (!pressed)
      return;
    if (event.id == ids.coding)
      outlets.activate(LauncherMode::Task);
    else if (event.id == ids.web_chat)
      outlets.activate(LauncherMode::WebChat);
  };
}

std::expected<RegisteredLauncherShortcuts, qv_base::ErrorChain> RegisteredLauncherShortcuts::create(
    const HotKey& coding, const HotKey& web_chat, const HotKey& hold_to_talk,
    std::optional<LauncherActivationContext> context,
    const qv_platform::ui::GlobalHotKeyOptions& options) {
  std::optional<LauncherShortcutOutlets> outlets;
  // Without a context the outlets stay empty: the keys are still registered, but no handler is
  // installed.
  if (context)
    outlets = outlets_for(std::move(*context));
  return create_with_outlets(coding, web_chat, hold_to_talk, std::move(outlets), options);
}

std::expected<RegisteredLauncherShortcuts, qv_base::ErrorChain>
RegisteredLauncherShortcuts::create_with_outlets(
    const HotKey& coding, const HotKey& web_chat, const HotKey& hold_to_talk,
    std::optional<LauncherShortcutOutlets> outlets,
    const qv_platform::ui::GlobalHotKeyOptions& options) {
  auto manager = qv_platform::ui::GlobalHotKeyManager::create(options);
  if (!manager) {
    return std::unexpected(qv_base::ErrorChain::caused_by("failed to create global hotkey manager",
                                                          manager.error().message));
  }
  HotKeyRegistration registration(std::move(*manager));
  const LauncherShortcut shortcuts[] = {
      {coding, "coding"}, {web_chat, "web chat"}, {hold_to_talk, "hold-to-talk"}};
  // The first refusal ends the attempt and is named in the error. If web chat is refused, coding
  // has already been registered and hold-to-talk is not tried.
  for (const LauncherShortcut& shortcut : shortcuts) {
    if (auto added = registration.add(shortcut.hotkey); !added) {
      return std::unexpected(
          qv_base::ErrorChain::caused_by("failed to register " + std::string(shortcut.name) +
                                             " hotkey " + shortcut.hotkey.display(),
                                         added.error().message));
    }
  }
  // Installed only after all three keys are registered. The slot keeps its first handler, so a
  // failed attempt must not fill it. With outlets given, options.handlers must not be null.
  if (outlets) {
    options.handlers->install(launcher_shortcut_handler(
        {.hold_to_talk = hold_to_talk.id(), .coding = coding.id(), .web_chat = web_chat.id()},
        std::move(*outlets)));
  }
  return RegisteredLauncherShortcuts(std::move(registration));
}

}  // namespace qv_background
