#include "qv_background/app_shell/launcher_mode_switch.hpp"

#include "qv_background/app_shell/window_sync.hpp"

namespace qv_background {

void set_launcher_mode_and_focus_prompt(const SharedViewModel& view_model, LauncherWindow& window,
                                        view_model::LauncherMode mode) {
  {
    auto locked = view_model->lock();
    locked->set_launcher_mode(mode);
    sync_view_model_to_ui(window, *locked);
  }
  // The focus moves after the lock is released: giving focus may run
  // callbacks of the window that take the lock themselves.
  window.callbacks().focus_prompt.call();
}

}  // namespace qv_background
