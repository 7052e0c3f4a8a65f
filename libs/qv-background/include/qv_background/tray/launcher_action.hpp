#pragma once
// The launcher actions of the status-bar menu, carried out on the UI
// thread: the dispatcher (action_dispatcher.hpp) posts each one there as a
// task together with its own references to the launcher's shared state.
//
//   auto dispatcher = spawn_tray_action_dispatcher(std::move(inbox), std::move(toggle),
//                                                  LauncherActionContext{...});

#include <expected>
#include <string>
#include <thread>

#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/tray/action_dispatcher.hpp"
#include "qv_background/tray/tray_action.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/event_loop.hpp"

namespace qv_background::tray {

// What a launcher action reaches the launcher through; made on the UI
// thread.
struct LauncherActionContext {
  qv_platform::ui::LoopPoster loop;
  std::thread::id ui_thread = std::this_thread::get_id();
  WeakLauncherWindow window;
  SharedViewModel view_model;
  LauncherVisibleFlag launcher_visible;
  SharedLauncherAnimation animation;
};

// The deep link of the full application's account limits.
inline constexpr std::string_view kAccountLimitsLink = "quorvel://account-limits";

// Posts the task of `action` to the UI loop, not waiting for it; the error
// says that the loop has ended.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> queue_launcher_action(
    const LauncherActionContext& context, TrayAction action);

// The task's body: nothing off the UI thread or once the window is gone;
// otherwise the action, and its failure as the diagnostic "qv-background
// launcher action failed: <error>".
//   ToggleLauncher  fades the launcher out while it shows (or is coming),
//                   else shows it
//   NewTask/NewChat switches to task or web-chat mode with the prompt
//                   focused, showing the launcher when it is not visible
//   OpenApp         opens the full application
//   AccountLimits   opens kAccountLimitsLink when some application takes
//                   it, else the full application
//   OpenLink        opens the feedback request's web link
//   Quit            hides the launcher at once, then ends the UI loop
void run_launcher_action(const LauncherActionContext& context, const TrayAction& action);

// The dispatcher of action_dispatcher.hpp with its launcher actions queued
// to `context`.
[[nodiscard]] qv_platform::WorkerThread spawn_tray_action_dispatcher(
    qv_base::Receiver<TrayAction> actions, always_on::AlwaysOnSwitch toggle,
    LauncherActionContext context);

}  // namespace qv_background::tray
