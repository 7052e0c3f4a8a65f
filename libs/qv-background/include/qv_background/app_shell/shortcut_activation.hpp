#pragma once
// What a launcher shortcut does, on the UI thread: a shortcut toggles its
// own mode. Pressed while the launcher shows that mode, it hides the
// launcher; pressed while the launcher is hidden or shows the other mode,
// it switches to its mode with the prompt focused and shows the launcher.

#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/audio/audio_entry.hpp"
#include "qv_background/view_model/records.hpp"
#include "qv_platform/ui/event_loop.hpp"

namespace qv_background {

// What the launcher shortcuts act on: the voice input, and the launcher's
// handles shared with its controller.
struct LauncherActivationContext {
  audio::AudioEntryController audio;
  // Made on the UI thread.
  WeakLauncherWindow window;
  SharedViewModel view_model;
  LauncherVisibleFlag launcher_visible;
  SharedLauncherAnimation animation;
  // The UI event loop, which the activations are posted to.
  qv_platform::ui::LoopPoster ui_loop;
};

// The activation of a coding (Task) or web chat (WebChat) shortcut. Does
// nothing off the window's thread or once the window is gone. The view
// model is locked only to read its mode, never across a visibility change.
// A failed show is written as "qv-background direct hotkey activation
// failed: <error with its causes>".
void activate_launcher_shortcut(const LauncherActivationContext& context,
                                view_model::LauncherMode mode);

}  // namespace qv_background
