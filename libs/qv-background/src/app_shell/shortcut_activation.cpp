/*
 * Makes each launcher shortcut a toggle for its own mode. With the coding mode on screen, the web
 * chat shortcut keeps the window up and switches it, and pressing it again hides the launcher.
 * When the window has gone, a press does nothing.
 */
#include "qv_background/app_shell/shortcut_activation.hpp"

#include "qv_background/app_shell/launcher_mode_switch.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/diagnostic.hpp"

namespace qv_background {

void activate_launcher_shortcut(const LauncherActivationContext& context,
                                view_model::LauncherMode mode) {
  const SharedLauncherWindow window = context.window.upgrade();
  if (!window)
    return;
  if (context.launcher_visible->load()) {
    // The model's lock is a temporary that ends with this statement, so it is not held when
    // hide_launcher or the mode switch runs.
    const bool shows_mode = context.view_model->lock()->launcher_mode == mode;
    if (shows_mode) {
      // hide_launcher reports its own failure.
      [[maybe_unused]] const auto hidden =
          hide_launcher(window, context.launcher_visible, context.animation);
      return;
    }
  }
  set_launcher_mode_and_focus_prompt(context.view_model, *window, mode);
  const auto shown = show_launcher(window, context.launcher_visible, context.animation,
                                   LauncherActivation::activate);
  if (!shown)
    write_diagnostic("qv-background direct hotkey activation failed: " +
                     shown.error().with_causes());
}

}  // namespace qv_background
