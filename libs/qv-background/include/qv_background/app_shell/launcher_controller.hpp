#pragma once
// The launcher controller: it creates the launcher window, fills it from the
// view model and answers every window callback the program handles. It
// owns the launcher state that the callbacks, the shortcuts, the status-bar
// dispatcher, the voice-event dispatcher and the submission workers share.
//
//   auto controller = LauncherController::with_view_model_and_client(
//       backend, LauncherViewModel::current_workspace_fixture(),
//       std::make_shared<DaemonRpcLaunchClient>());
//   if (!controller) return fail(controller.error().with_causes());
//   *controller->audio_controller()->lock() = audio;   // once voice input runs
//   loop.run();
//
// Each handler runs on the UI thread: it locks the view model, runs one
// action, copies the whole model into the window while it still holds the
// lock, and lets go. Handlers hold the window weakly, so dropping the
// controller destroys the window; a handler whose window is gone (or that
// runs off the UI thread) still acts on the view model and skips the window.
// A request to hide, from the window or from the window manager's close
// button, goes through the launcher's hide animation (launcher_visibility.hpp).
//
// A submit validates under the lock and shows the outcome (the refusal, or
// the task in flight) before any launch work starts; the launch then runs
// on a worker thread of its own whose result is posted back to the UI loop
// (complete_submission), or, when options say so, inline on the UI thread.

#include <expected>
#include <memory>
#include <optional>

#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/audio/audio_entry.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/guarded.hpp"

namespace qv_background {

// The running voice input, once start-up has started it; empty before.
using SharedAudioController =
    std::shared_ptr<qv_base::Guarded<std::optional<audio::AudioEntryController>>>;

struct LauncherControllerOptions {
  // Runs each launch on the UI thread and completes it before the submit
  // returns, instead of on a worker thread (the visual-capture diagnostic,
  // whose launch client launches nothing).
  bool run_submissions_inline = false;
  // Whether diagnostic paths that show the launcher through the controller
  // ask for activation.
  bool activate_on_show = true;
};

class LauncherController {
 public:
  // Creates the window on `backend` (which must outlive the controller),
  // fills it from `view_model` and installs the handlers. When the window
  // cannot be created the error says so, with the toolkit's reason as its
  // cause, and the view model and client are released.
  [[nodiscard]] static std::expected<LauncherController, qv_base::ErrorChain>
  with_view_model_and_client(generated_LauncherWindow::LauncherWindowBackend& backend,
                             LauncherViewModel view_model, SharedLaunchClient launch_client,
                             LauncherControllerOptions options = {});

  LauncherController(LauncherController&&) noexcept = default;
  LauncherController& operator=(LauncherController&&) noexcept = default;
  LauncherController(const LauncherController&) = delete;
  LauncherController& operator=(const LauncherController&) = delete;
  ~LauncherController() = default;

  // Whether the toolkit shows the window now (not the launcher-visible
  // flag, which says what the last request asked for).
  [[nodiscard]] bool is_visible() const;
  // A new weak handle to the window, bound to the calling thread.
  [[nodiscard]] WeakLauncherWindow weak() const { return WeakLauncherWindow(window_); }

  // The shared pieces, for those that act on the launcher from outside the
  // window (shortcuts, status bar, voice events, diagnostics).
  [[nodiscard]] LauncherWindow& window() const { return *window_; }
  [[nodiscard]] const SharedViewModel& view_model() const { return view_model_; }
  [[nodiscard]] const LauncherVisibleFlag& launcher_visible() const { return launcher_visible_; }
  [[nodiscard]] const SharedLauncherAnimation& animation() const { return animation_; }
  [[nodiscard]] const SharedAudioController& audio_controller() const { return audio_controller_; }
  [[nodiscard]] bool activate_on_show() const { return activate_on_show_; }

 private:
  LauncherController(std::shared_ptr<LauncherWindow> window, SharedViewModel view_model,
                     bool activate_on_show);

  // The only strong reference to the window.
  std::shared_ptr<LauncherWindow> window_;
  SharedViewModel view_model_;
  LauncherVisibleFlag launcher_visible_ = make_launcher_visible_flag();
  SharedLauncherAnimation animation_ = std::make_shared<LauncherAnimationState>();
  SharedAudioController audio_controller_ =
      std::make_shared<qv_base::Guarded<std::optional<audio::AudioEntryController>>>();
  bool activate_on_show_ = true;
};

}  // namespace qv_background
