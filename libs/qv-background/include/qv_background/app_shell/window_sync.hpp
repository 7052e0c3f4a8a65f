#pragma once
// The one step that copies the launcher's state into its window. Every
// change of the view model ends with it, under the view-model lock and on
// the UI thread, so the window always shows one consistent state:
//
//   auto locked = view_model->lock();
//   locked->toggle_panel(LauncherPanel::Agents);
//   sync_view_model_to_ui(*window, *locked);
//
// Every property the window takes from the launcher's state is written, in
// a fixed order (mode, completion, mentions, choices, panel, voice, screen,
// capture, submission), and each of the five row models is rebuilt whole
// from the model: none is patched in place. The prompt text is the one
// piece the window owns; it is never written here.

#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background {

void sync_view_model_to_ui(generated_LauncherWindow::LauncherWindow& window,
                           const view_model::LauncherViewModel& model);

}  // namespace qv_background
