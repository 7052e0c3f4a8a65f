#pragma once
// The handlers the launcher controller installs on the window's callbacks,
// each holding only the shared pieces it needs.

#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_platform/ui/event_loop.hpp"

namespace qv_background::app_shell_detail {

// Everything some handler needs; each handler copies its own part.
struct HandlerParts {
  WeakLauncherWindow window;
  SharedViewModel view_model;
  LauncherVisibleFlag launcher_visible;
  SharedLauncherAnimation animation;
  SharedAudioController audio_controller;
  SharedLaunchClient launch_client;
  bool run_submissions_inline = false;
  // Where a submission worker sends its result.
  qv_platform::ui::LoopPoster ui_loop;
};

void install_window_handlers(LauncherWindow& window, const HandlerParts& parts);

// request_submit: validates, shows the outcome, then launches (inline or
// on a worker).
void submit(const HandlerParts& parts, std::string prompt);

}  // namespace qv_background::app_shell_detail
