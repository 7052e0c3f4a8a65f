/*
 * Holds the single steps that start the resident launcher, from settings and shortcuts to voice
 * input, feeds and the status item. Two channels join them: voice input sends audio events that
 * the dispatcher reads, while the dispatcher, the feeds, the always-on switch and the window's
 * appearance handler send tray updates to the receiver given to the status item. Voice input is
 * started before the dispatcher. Work that touches the window goes through the UI loop, and the
 * contexts handed out here refer to the window weakly.
 */
#include "resident_launcher_steps.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "qv_background/activity_feed/activity_feed.hpp"
#include "qv_background/activity_feed/feedback_feed.hpp"
#include "qv_background/always_on/listener.hpp"
#include "qv_background/app_shell/always_on_choice.hpp"
#include "qv_background/app_shell/audio_event_dispatcher.hpp"
#include "qv_background/app_shell/daemon_files.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/audio/command_runner.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/tray/system_tray.hpp"
#include "qv_base/try.hpp"

namespace qv_background::resident {
namespace {

constexpr std::string_view kQvBinVariable = "QV_BACKGROUND_QV_BIN";
constexpr std::string_view kDefaultQvBin = "qv";

// Adds the shortcut's role and the text as written to a parse error, so a refused "foo" for coding
// reads "invalid coding hotkey 'foo'".
std::expected<qv_platform::hotkey::HotKey, qv_base::ErrorChain> parse_shortcut(
    std::string_view what, const std::string& text) {
  return QV_TRY_CONTEXT(qv_platform::hotkey::parse(text),
                        "invalid " + std::string(what) + " hotkey '" + text + "'");
}

}  // namespace

// Works on a copy of the voice settings and replaces just the always-on value, so the loaded
// configuration stays as it was. The pinned mark is kept beside it because the tray later shows
// such a setting as managed.
ResolvedVoiceSettings resolve_voice_settings(const Tier1Config& config) {
  const ConfiguredAlwaysOn configured = read_configured_always_on();
  ResolvedVoiceSettings resolved{.voice = config.voice, .always_on_pinned = configured.pinned};
  resolved.voice.always_on = resolve_always_on(config.voice, configured);
  return resolved;
}

always_on::AlwaysOnState ResolvedVoiceSettings::always_on_state() const {
  return {.label = voice.leader_phrase(), .enabled = voice.always_on, .managed = always_on_pinned};
}

// Starts voice input and also puts a handle to it in the controller's shared slot. The window's
// handlers were given that slot when the controller was built, so they reach voice input without
// being installed again.
audio::AudioEntryController start_voice_input(const audio::VoiceDesktopConfig& voice,
                                              qv_base::Sender<audio::AudioEntryEvent> events,
                                              const LauncherController& controller,
                                              const EnvironmentLookup& environment) {
  // Set but empty is taken as given: the user asked for that path.
  const std::string qv_bin = environment(kQvBinVariable).value_or(std::string(kDefaultQvBin));
  audio::AudioEntryController audio = audio::AudioEntryController::spawn(
      voice, std::move(events), std::make_shared<audio::QvCliAudioCommandRunner>(qv_bin));
  *controller.audio_controller()->lock() = audio;
  return audio;
}

// Sends the starting state to the tray before building the switch, so the menu has a value before
// anything is toggled. The switch gets its own copy of the audio handle and a way to save the
// choice.
always_on::AlwaysOnSwitch announce_always_on(
    const always_on::AlwaysOnState& state, const audio::AudioEntryController& audio,
    const qv_base::Sender<tray::TrayUpdate>& tray_updates) {
  // A status bar that is gone has nothing to show.
  (void)tray_updates.send(tray::tray_update::AlwaysOnVoice{
      .label = state.label, .checked = state.enabled, .managed = state.managed});
  return always_on::AlwaysOnSwitch(
      state, [audio](audio::AudioEntryCommand command) { audio.send(std::move(command)); },
      tray_updates, [](bool enabled) { return always_on::save_choice(enabled); });
}

// Starts the thread that reads audio events. It cannot return an error: if the thread does not
// start, the process writes a diagnostic and aborts.
qv_platform::WorkerThread start_audio_event_dispatcher(
    qv_base::Receiver<audio::AudioEntryEvent> events,
    qv_base::Sender<tray::TrayUpdate> tray_updates, const qv_platform::ui::EventLoop& loop,
    const LauncherController& controller) {
  AudioEventLauncher launcher{
      .window = controller.weak(),
      .view_model = controller.view_model(),
      .launcher_visible = controller.launcher_visible(),
      .show_launcher = [visible = controller.launcher_visible(),
                        animation =
                            controller.animation()](const std::shared_ptr<LauncherWindow>& window) {
        return show_launcher(window, visible, animation, LauncherActivation::activate);
      }};
  auto thread = spawn_audio_event_dispatcher(std::move(events), std::move(tray_updates),
                                             loop.poster(), std::move(launcher));
  // Voice input already runs and would send into a channel nobody reads.
  if (!thread) {
    write_diagnostic("spawn Tier-1 audio event dispatcher: " + thread.error().message());
    std::abort();
  }
  return std::move(*thread);
}

// Checks the shortcuts in a fixed order and stops at the first bad one, so with two mistakes the
// user sees the coding error before the web chat error. Hold-to-talk is parsed by the
// configuration itself and keeps that error text.
std::expected<LauncherShortcutKeys, qv_base::ErrorChain> parse_launcher_shortcuts(
    const Tier1Config& config) {
  auto coding = parse_shortcut("coding", config.coding_hotkey);
  if (!coding)
    return std::unexpected(std::move(coding).error());
  auto web_chat = parse_shortcut("web chat", config.chat_hotkey);
  if (!web_chat)
    return std::unexpected(std::move(web_chat).error());
  auto hold_to_talk = config.hold_to_talk_hotkey();
  if (!hold_to_talk)
    return std::unexpected(std::move(hold_to_talk).error());
  // The values are matched by position, so this order has to follow the fields of the struct.
  return LauncherShortcutKeys{*coding, *web_chat, *hold_to_talk};
}

// Gathers handles to the controller's state, not copies of the state, so the receiver sees later
// changes. The loop is passed as a poster, through which work can be queued on it.
LauncherActivationContext activation_context(const LauncherController& controller,
                                             const audio::AudioEntryController& audio,
                                             const qv_platform::ui::EventLoop& loop) {
  return LauncherActivationContext{.audio = audio,
                                   .window = controller.weak(),
                                   .view_model = controller.view_model(),
                                   .launcher_visible = controller.launcher_visible(),
                                   .animation = controller.animation(),
                                   .ui_loop = loop.poster()};
}

// Must be called on the UI thread, because the calling thread's id is recorded as the UI thread.
tray::LauncherActionContext action_context(const LauncherController& controller,
                                           const qv_platform::ui::EventLoop& loop) {
  return tray::LauncherActionContext{.loop = loop.poster(),
                                     .ui_thread = std::this_thread::get_id(),
                                     .window = controller.weak(),
                                     .view_model = controller.view_model(),
                                     .launcher_visible = controller.launcher_visible(),
                                     .animation = controller.animation()};
}

void forward_appearance_changes(const LauncherController& controller,
                                qv_base::Sender<tray::TrayUpdate> tray_updates) {
  // The handler owns this sender, so the update channel keeps a sender for as long as the handler
  // exists. A failed send is ignored, as there is then no status item left to recolour.
  controller.window().callbacks().system_appearance_changed.set_handler(
      [tray_updates = std::move(tray_updates)](bool dark) {
        (void)tray_updates.send(tray::tray_update::Appearance{.dark = dark});
      });
}

// The caller receives the worker thread and with it the responsibility for its lifetime. The feed
// is pointed at the daemon's pid file, the same one the feedback feed uses.
std::expected<qv_platform::WorkerThread, qv_base::ErrorChain> start_activity_feed(
    qv_base::Sender<tray::TrayUpdate> tray_updates) {
  auto feed =
      activity_feed::spawn_activity_feed(tier1_daemon_pid_file_path(), std::move(tray_updates));
  if (!feed)
    return std::unexpected(
        qv_base::ErrorChain::from_os("failed to start the tray activity feed", feed.error()));
  return std::move(*feed);
}

// Runs on a worker thread of its own, so either feed can fail to start without the other being
// involved; the error text tells them apart.
std::expected<qv_platform::WorkerThread, qv_base::ErrorChain> start_feedback_feed(
    qv_base::Sender<tray::TrayUpdate> tray_updates) {
  auto feed =
      activity_feed::spawn_feedback_feed(tier1_daemon_pid_file_path(), std::move(tray_updates));
  if (!feed)
    return std::unexpected(
        qv_base::ErrorChain::from_os("failed to start the tray feedback feed", feed.error()));
  return std::move(*feed);
}

// Prepares the status item now and installs it from the running loop. Call it on the UI thread,
// since the current thread's id is stored as the one that scheduled the installation.
void schedule_status_item(qv_platform::ui::EventLoop& loop, const TraySettings& settings,
                          qv_base::Sender<tray::TrayAction> actions,
                          qv_base::Receiver<tray::TrayUpdate> updates,
                          const LauncherController& controller, std::shared_ptr<bool> installed) {
  const WeakLauncherWindow window = controller.weak();
  tray::TrayInstallation installation{.settings = settings,
                                      .actions = std::move(actions),
                                      .updates = std::move(updates),
                                      .scheduled_on = std::this_thread::get_id(),
                                      .launcher_dark = [window]() -> std::optional<bool> {
                                        // A window that is gone gives no answer here, which is
                                        // different from answering "not dark". The appearance
                                        // callback below has no such empty value and falls back to
                                        // light.
                                        const auto shown = window.upgrade();
                                        if (!shown)
                                          return std::nullopt;
                                        return shown->theme().dark.get();
                                      },
                                      .appearance =
                                          [window] {
                                            const auto shown = window.upgrade();
                                            return shown ? shown->window().color_scheme()
                                                         : qv_platform::ui::ColorScheme::light;
                                          },
                                      .installed = std::move(installed)};
  // The timer keeps a copyable callback; the installation (which owns the
  // update receiver) is handed over once, on the loop's first turn.
  auto pending = std::make_shared<std::optional<tray::TrayInstallation>>(std::move(installation));
  loop.start_single_shot(std::chrono::milliseconds(0), [&loop, pending] {
    // Taking the value out leaves the shared slot empty. Copies of the callback share that slot,
    // so a second call would find nothing and could not install the item twice.
    if (auto taken = std::exchange(*pending, std::nullopt))
      tray::run_tray_installation(loop, std::move(*taken));
  });
}

}  // namespace qv_background::resident
