#pragma once
// The steps run_until_quit strings together, one concern each, so that the
// sequence itself reads as the order of start-up.

#include <expected>
#include <memory>

#include "qv_background/always_on/always_on_switch.hpp"
#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/shortcut_activation.hpp"
#include "qv_background/audio/audio_entry.hpp"
#include "qv_background/audio/audio_entry_event.hpp"
#include "qv_background/environment.hpp"
#include "qv_background/tier1_config.hpp"
#include "qv_background/tray/launcher_action.hpp"
#include "qv_background/tray/tray_action.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_background/tray_settings.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/hotkey.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background::resident {

// The voice settings with always-on resolved against the configuration.
struct ResolvedVoiceSettings {
  audio::VoiceDesktopConfig voice;
  // The configuration enforces the choice: the menu cannot change it.
  bool always_on_pinned = false;

  [[nodiscard]] always_on::AlwaysOnState always_on_state() const;
};
[[nodiscard]] ResolvedVoiceSettings resolve_voice_settings(const Tier1Config& config);

// Starts voice input over the command-line client QV_BACKGROUND_QV_BIN
// names ("qv" when unset) and hands it to the controller's audio slot.
[[nodiscard]] audio::AudioEntryController start_voice_input(
    const audio::VoiceDesktopConfig& voice, qv_base::Sender<audio::AudioEntryEvent> events,
    const LauncherController& controller, const EnvironmentLookup& environment);

// What the status-bar menu first shows of always-on listening, and the
// switch that changes it later.
[[nodiscard]] always_on::AlwaysOnSwitch announce_always_on(
    const always_on::AlwaysOnState& state, const audio::AudioEntryController& audio,
    const qv_base::Sender<tray::TrayUpdate>& tray_updates);

// The audio event dispatcher's thread; a thread that cannot start stops the
// process.
[[nodiscard]] qv_platform::WorkerThread start_audio_event_dispatcher(
    qv_base::Receiver<audio::AudioEntryEvent> events,
    qv_base::Sender<tray::TrayUpdate> tray_updates, const qv_platform::ui::EventLoop& loop,
    const LauncherController& controller);

struct LauncherShortcutKeys {
  qv_platform::hotkey::HotKey coding;
  qv_platform::hotkey::HotKey web_chat;
  qv_platform::hotkey::HotKey hold_to_talk;
};

// Fails with "invalid coding hotkey '<text>'", "invalid web chat hotkey
// '<text>'" or "invalid hold-to-talk hotkey '<text>'", the parser's reason
// as cause.
[[nodiscard]] std::expected<LauncherShortcutKeys, qv_base::ErrorChain> parse_launcher_shortcuts(
    const Tier1Config& config);

// What the shortcuts and the status-bar menu reach the launcher through;
// made on the UI thread.
[[nodiscard]] LauncherActivationContext activation_context(const LauncherController& controller,
                                                           const audio::AudioEntryController& audio,
                                                           const qv_platform::ui::EventLoop& loop);
[[nodiscard]] tray::LauncherActionContext action_context(const LauncherController& controller,
                                                         const qv_platform::ui::EventLoop& loop);

// Each change of the system appearance goes to the status bar.
void forward_appearance_changes(const LauncherController& controller,
                                qv_base::Sender<tray::TrayUpdate> tray_updates);

// Fail with "failed to start the tray activity feed" / "failed to start
// the tray feedback feed", the thread's error as cause.
[[nodiscard]] std::expected<qv_platform::WorkerThread, qv_base::ErrorChain> start_activity_feed(
    qv_base::Sender<tray::TrayUpdate> tray_updates);
[[nodiscard]] std::expected<qv_platform::WorkerThread, qv_base::ErrorChain> start_feedback_feed(
    qv_base::Sender<tray::TrayUpdate> tray_updates);

// Installs the status-bar item on the loop's first turn; `installed` is set
// once it is.
void schedule_status_item(qv_platform::ui::EventLoop& loop, const TraySettings& settings,
                          qv_base::Sender<tray::TrayAction> actions,
                          qv_base::Receiver<tray::TrayUpdate> updates,
                          const LauncherController& controller, std::shared_ptr<bool> installed);

}  // namespace qv_background::resident
