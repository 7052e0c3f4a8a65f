#pragma once
// The one consumer of voice input's events. For each event, on its own
// thread: the status bar learns of a state change, one diagnostic line is
// written (a transcript only by its length: dictated text never reaches a
// log), and a task is posted to the UI loop that applies the event to the
// launcher and, for dictation, brings the launcher forward with the caret
// in the prompt.
//
//   auto dispatcher = spawn_audio_event_dispatcher(
//       std::move(audio_events), tray_updates, loop.poster(),
//       AudioEventLauncher{controller.weak(), controller.view_model(),
//                          controller.launcher_visible(), show_for_dictation});
//
// Events are applied in arrival order: one task per event, and the loop
// runs tasks in posting order.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/audio/audio_entry_event.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background {

// Shows the launcher, animated, on the UI thread (the visibility layer's
// show_launcher bound to the launcher's animation state).
using ShowLauncherForDictation =
    std::function<std::expected<void, qv_base::ErrorChain>(const std::shared_ptr<LauncherWindow>&)>;

// What the UI task reaches of the launcher. The window handle must be made
// on the UI thread; only the UI task upgrades it.
struct AudioEventLauncher {
  WeakLauncherWindow window;
  SharedViewModel view_model;
  LauncherVisibleFlag launcher_visible;
  ShowLauncherForDictation show_launcher;
};

// "qv-background audio: state=<label>", "... error=<text>", "... sent
// wav=<path>" (bytes that are not UTF-8 replaced), "... dictation started",
// "... transcript chars=<Unicode scalar values>".
[[nodiscard]] std::string audio_event_diagnostic(const audio::AudioEntryEvent& event);

// The UI task of one event. Does nothing once the window is gone. Under the
// view-model lock: applies the event, puts a transcript into the prompt
// (the one time the prompt is written over what the user typed) and copies
// the model into the window. Then, for dictation and a transcript: shows a
// hidden launcher (a failure is the line "qv-background failed to show
// launcher for dictation: <error: causes>") and focuses the prompt.
void apply_audio_event_on_ui(const audio::AudioEntryEvent& event,
                             const AudioEventLauncher& launcher);

// Until every sender of `events` is gone: for each event, the AudioState
// update for a state change (a closed status bar is ignored), the
// diagnostic line, then the UI task posted to `loop` (dropped when the loop
// does not exist).
void run_audio_event_dispatcher(qv_base::Receiver<audio::AudioEntryEvent>& events,
                                const qv_base::Sender<tray::TrayUpdate>& tray_updates,
                                const qv_platform::ui::LoopPoster& loop,
                                const AudioEventLauncher& launcher);

// The same on the thread "qv-background-audio-events"; the error is the
// thread's.
[[nodiscard]] std::expected<qv_platform::WorkerThread, std::error_code>
spawn_audio_event_dispatcher(qv_base::Receiver<audio::AudioEntryEvent> events,
                             qv_base::Sender<tray::TrayUpdate> tray_updates,
                             qv_platform::ui::LoopPoster loop, AudioEventLauncher launcher);

}  // namespace qv_background
