#include "qv_background/app_shell/audio_event_dispatcher.hpp"

#include <cstddef>
#include <type_traits>
#include <variant>

#include "qv_background/app_shell/window_sync.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background {
namespace {

namespace event = audio::audio_entry_event;

// The platform's default thread stack: the thread only formats lines and
// posts closures.
constexpr std::size_t kDispatcherStackBytes = 8 * 1024 * 1024;

std::size_t scalar_values(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(qv_base::decode_utf8_step(text).length);
    ++count;
  }
  return count;
}

// Dictation wants the user's eyes and keys on the prompt; other events
// only show their state in the launcher.
bool brings_launcher_forward(const audio::AudioEntryEvent& event) {
  return std::holds_alternative<event::DictationStarted>(event) ||
         std::holds_alternative<event::Transcript>(event);
}

}  // namespace

std::string audio_event_diagnostic(const audio::AudioEntryEvent& event) {
  constexpr std::string_view prefix = "qv-background audio: ";
  return std::string(prefix) + std::visit(
                                   [](const auto& e) -> std::string {
                                     using E = std::decay_t<decltype(e)>;
                                     if constexpr (std::is_same_v<E, event::State>)
                                       return "state=" + std::string(audio::state_text(e.state));
                                     else if constexpr (std::is_same_v<E, event::Error>)
                                       return "error=" + e.message;
                                     else if constexpr (std::is_same_v<E, event::SavedWav>)
                                       return "sent wav=" + qv_base::utf8_lossy(e.path.native());
                                     else if constexpr (std::is_same_v<E, event::DictationStarted>)
                                       return "dictation started";
                                     else
                                       return "transcript chars=" +
                                              std::to_string(scalar_values(e.text));
                                   },
                                   event);
}

void apply_audio_event_on_ui(const audio::AudioEntryEvent& event,
                             const AudioEventLauncher& launcher) {
  const std::shared_ptr<LauncherWindow> window = launcher.window.upgrade();
  if (!window)
    return;
  {
    auto model = launcher.view_model->lock();
    model->apply_audio_entry_event(event);
    // The copy step leaves the prompt alone so typing is never overwritten;
    // dictated text is the exception.
    if (std::holds_alternative<event::Transcript>(event))
      window->properties().prompt_text.set(model->prompt);
    sync_view_model_to_ui(*window, *model);
  }
  if (!brings_launcher_forward(event))
    return;
  if (!launcher.launcher_visible->load()) {
    if (auto shown = launcher.show_launcher(window); !shown)
      write_diagnostic("qv-background failed to show launcher for dictation: " +
                       shown.error().with_causes());
  }
  window->callbacks().focus_prompt.call();
}

void run_audio_event_dispatcher(qv_base::Receiver<audio::AudioEntryEvent>& events,
                                const qv_base::Sender<tray::TrayUpdate>& tray_updates,
                                const qv_platform::ui::LoopPoster& loop,
                                const AudioEventLauncher& launcher) {
  while (auto event = events.receive()) {
    if (const auto* state = std::get_if<event::State>(&*event))
      (void)tray_updates.send(tray::tray_update::AudioState{state->state});
    write_diagnostic(audio_event_diagnostic(*event));
    // A loop that is not there yet, or no longer, loses the event: it was
    // logged, and the launcher it would change does not exist.
    (void)loop.post(
        [event = *std::move(event), launcher] { apply_audio_event_on_ui(event, launcher); });
  }
}

std::expected<qv_platform::WorkerThread, std::error_code> spawn_audio_event_dispatcher(
    qv_base::Receiver<audio::AudioEntryEvent> events,
    qv_base::Sender<tray::TrayUpdate> tray_updates, qv_platform::ui::LoopPoster loop,
    AudioEventLauncher launcher) {
  // The receiver cannot be copied, and the thread's body must be.
  auto inbox = std::make_shared<qv_base::Receiver<audio::AudioEntryEvent>>(std::move(events));
  return qv_platform::WorkerThread::spawn(
      "qv-background-audio-events", kDispatcherStackBytes,
      [inbox = std::move(inbox), tray_updates = std::move(tray_updates), loop = std::move(loop),
       launcher = std::move(launcher)] {
        run_audio_event_dispatcher(*inbox, tray_updates, loop, launcher);
      });
}

}  // namespace qv_background
