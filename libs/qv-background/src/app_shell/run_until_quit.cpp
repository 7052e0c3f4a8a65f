/*
 * Brings the resident launcher up on the calling thread and keeps it running until the event loop
 * ends. The instance lock comes first, then the window host, then voice input, shortcuts and the
 * status bar, which work through the host's loop and controller. Audio events flow through one
 * channel to their dispatcher thread; tray updates from several producers flow through another to
 * the status item, and a third carries the menu's actions back. A step that fails under QV_TRY
 * returns its error, and what was built so far is taken down.
 */
#include "qv_background/app_shell/run_until_quit.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "qv_background/app_shell/daemon_files.hpp"
#include "qv_background/app_shell/full_app_record.hpp"
#include "qv_background/app_shell/global_shortcuts.hpp"
#include "qv_background/app_shell/instance_lock.hpp"
#include "qv_background/app_shell/launcher_host.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/notifications.hpp"
#include "qv_background/tray/launcher_action.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/host_calls.hpp"
#include "resident_launcher_steps.hpp"

namespace qv_background {
namespace {

// The lock, or nothing when another instance holds it (said on stderr).
std::expected<std::optional<InstanceLock>, qv_base::ErrorChain> take_instance_lock() {
  // A failed attempt at the lock leaves here as an error; a lock held elsewhere is a normal
  // outcome, told apart by the variant's alternative.
  auto taken = QV_TRY(acquire_instance_lock(instance_lock_path(process_environment()),
                                            *qv_platform::posix_host_calls()));
  if (const auto* running = std::get_if<InstanceAlreadyRunning>(&taken)) {
    write_diagnostic(running->diagnostic());
    return std::nullopt;
  }
  return std::get<InstanceLock>(std::move(taken));
}

}  // namespace

// Locals are declared in start-up order, so leaving this function, early
// or after the loop, takes the launcher down in the reverse order: the
// status-bar flag, the thread handles (detached, not joined), the
// shortcuts, voice input's handles, the controller with its window and the
// event loop, and last the instance lock.
std::expected<void, qv_base::ErrorChain> run_until_quit(const Tier1Config& config) {
  record_full_app_binary();
  std::optional<InstanceLock> lock = QV_TRY(take_instance_lock());
  // The caller gets success, not an error, when another instance runs. The check stands before the
  // host is built, so a second instance ends without making a window.
  if (!lock)
    return {};

  const LauncherHost host = QV_TRY(LauncherHost::build(LauncherSetup::current_workspace()));
  qv_platform::ui::EventLoop& loop = host.loop();
  const LauncherController& controller = host.controller();

  // The audio sender moves into voice input, while tray_updates stays here and is handed to one
  // producer after another. tray_inbox waits until the status item takes it.
  auto [audio_events, audio_inbox] = qv_base::channel<audio::AudioEntryEvent>();
  auto [tray_updates, tray_inbox] = qv_base::channel<tray::TrayUpdate>();

  const resident::ResolvedVoiceSettings voice = resident::resolve_voice_settings(config);
  const audio::AudioEntryController audio = resident::start_voice_input(
      voice.voice, std::move(audio_events), controller, process_environment());
  always_on::AlwaysOnSwitch always_on_switch =
      resident::announce_always_on(voice.always_on_state(), audio, tray_updates);
  const qv_platform::WorkerThread audio_event_dispatcher = resident::start_audio_event_dispatcher(
      std::move(audio_inbox), tray_updates, loop, controller);

  // Both shortcut steps can end start-up: a hotkey text that does not parse stops it before any
  // shortcut is registered.
  const resident::LauncherShortcutKeys keys = QV_TRY(resident::parse_launcher_shortcuts(config));
  const RegisteredLauncherShortcuts shortcuts = QV_TRY(
      RegisteredLauncherShortcuts::create(keys.coding, keys.web_chat, keys.hold_to_talk,
                                          resident::activation_context(controller, audio, loop)));

  auto [tray_actions, tray_action_inbox] = qv_base::channel<tray::TrayAction>();
  // The switch is moved into the dispatcher, which is why always_on_switch is not const above.
  const qv_platform::WorkerThread action_dispatcher =
      tray::spawn_tray_action_dispatcher(std::move(tray_action_inbox), std::move(always_on_switch),
                                         resident::action_context(controller, loop));

  resident::forward_appearance_changes(controller, tray_updates);
  const qv_platform::WorkerThread activity_feed =
      QV_TRY(resident::start_activity_feed(tray_updates));
  notifications::install();
  const qv_platform::WorkerThread feedback_feed =
      QV_TRY(resident::start_feedback_feed(tray_updates));

  // Shared because the item is installed on the loop's first turn: the flag is still false when
  // the scheduling call returns.
  const auto status_item_installed = std::make_shared<bool>(false);
  resident::schedule_status_item(loop, config.tray, std::move(tray_actions), std::move(tray_inbox),
                                 controller, status_item_installed);
  loop.run();
  return {};
}

}  // namespace qv_background
