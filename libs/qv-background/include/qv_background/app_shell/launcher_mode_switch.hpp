#pragma once
// Switching the launcher's mode from outside the window (a shortcut): the
// mode goes into the view model and the whole model into the window under
// the view-model lock, and then the prompt takes the keyboard focus with
// the caret at its end, ready for typing.

#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/view_model/records.hpp"

namespace qv_background {

// On the UI thread.
void set_launcher_mode_and_focus_prompt(const SharedViewModel& view_model, LauncherWindow& window,
                                        view_model::LauncherMode mode);

}  // namespace qv_background
