/*
 * Carries out tray actions on the launcher window, on the UI thread. queue_launcher_action posts
 * an action to the event loop, and run_launcher_action later picks the handler for its type there.
 * Failures therefore surface in two places: a loop that has ended is reported to the caller who
 * queues, while an action that fails when run is written as a diagnostic. The dispatcher overload
 * at the end connects its worker thread to this queue.
 */
#include "qv_background/tray/launcher_action.hpp"

#include <utility>
#include <variant>

#include "qv_background/app_shell/launcher_mode_switch.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/links.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/overloaded.hpp"

namespace qv_background::tray {

namespace {

using Outcome = std::expected<void, qv_base::ErrorChain>;

Outcome toggle_launcher(const SharedLauncherWindow& window, const LauncherActionContext& context) {
  const LauncherAnimationRequest request = context.animation->begin_toggle();
  return apply_launcher_animation_effect(window, context.launcher_visible, context.animation,
                                         request, LauncherActivation::activate);
}

Outcome switch_mode(const SharedLauncherWindow& window, const LauncherActionContext& context,
                    view_model::LauncherMode mode) {
  // The mode is set before the window is shown, so a hidden launcher comes up in the requested
  // mode.
  set_launcher_mode_and_focus_prompt(context.view_model, *window, mode);
  // Already visible: the mode changes in place, without another show.
  if (context.launcher_visible->load())
    return {};
  return show_launcher(window, context.launcher_visible, context.animation,
                       LauncherActivation::activate);
}

Outcome open_account_limits() {
  // When the app does not handle the link, opening the full app is the fallback.
  if (app_handles_url(kAccountLimitsLink))
    return open_url(kAccountLimitsLink);
  return open_full_app();
}

Outcome quit(const SharedLauncherWindow& window, const LauncherActionContext& context) {
  // Its own failure is reported by itself and must not keep the process up.
  [[maybe_unused]] const auto hidden =
      hide_launcher_immediately(window, context.launcher_visible, context.animation);
  // The loop is asked to quit only after the hide attempt, whatever that attempt returned.
  if (!context.loop.quit())
    return std::unexpected(
        qv_base::ErrorChain("the UI event loop could not be quit: it has ended"));
  return {};
}

}  // namespace

std::expected<void, qv_base::ErrorChain> queue_launcher_action(const LauncherActionContext& context,
                                                               TrayAction action) {
  // The closure runs after this function may have returned, so it holds its own copies of the
  // context and the action. Success here means only that the action was posted, not that it
  // worked.
  if (!context.loop.post(
          [context, action = std::move(action)] { run_launcher_action(context, action); }))
    return std::unexpected(qv_base::ErrorChain(std::string("the UI event loop has ended")));
  return {};
}

void run_launcher_action(const LauncherActionContext& context, const TrayAction& action) {
  // Off the UI thread the action is dropped without a diagnostic, as the handlers below work on
  // the window directly.
  if (std::this_thread::get_id() != context.ui_thread)
    return;
  // The context does not keep the window alive; the upgraded handle does so until this call ends.
  // Once the window is gone every action is ignored, including those that do not use it, such as
  // Quit and the links.
  const SharedLauncherWindow window = context.window.upgrade();
  if (!window)
    return;
  // std::visit needs one result type, so each handler returns an Outcome, even the one that does
  // nothing.
  const Outcome outcome = std::visit(
      qv_base::Overloaded{
          [&](const tray_action::ToggleLauncher&) { return toggle_launcher(window, context); },
          [&](const tray_action::NewTask&) {
            return switch_mode(window, context, view_model::LauncherMode::Task);
          },
          [&](const tray_action::NewChat&) {
            return switch_mode(window, context, view_model::LauncherMode::WebChat);
          },
          [](const tray_action::OpenApp&) { return open_full_app(); },
          [](const tray_action::AccountLimits&) { return open_account_limits(); },
          [](const tray_action::OpenLink& link) { return open_link(link.link); },
          // The dispatcher toggles always-on listening itself.
          [](const tray_action::ToggleAlwaysOnVoice&) { return Outcome{}; },
          [&](const tray_action::Quit&) { return quit(window, context); },
      },
      action);
  if (!outcome)
    write_diagnostic("qv-background launcher action failed: " + outcome.error().with_causes());
}

qv_platform::WorkerThread spawn_tray_action_dispatcher(qv_base::Receiver<TrayAction> actions,
                                                       always_on::AlwaysOnSwitch toggle,
                                                       LauncherActionContext context) {
  // Passing a callable instead of a context selects the overload that takes a LauncherActionQueue,
  // so this does not call itself.
  return spawn_tray_action_dispatcher(std::move(actions), std::move(toggle),
                                      [context = std::move(context)](TrayAction action) {
                                        return queue_launcher_action(context, std::move(action));
                                      });
}

}  // namespace qv_background::tray
