/*
 * Creates the launcher window and ties it to the state that drives it. The factory builds the
 * window, puts the view model behind a lock, copies the model's state into the window, and then
 * installs the window's handlers. Handlers and controller share the same view model, visible flag,
 * animation state and audio slot, so a change made through one is seen by the other.
 */
#include "qv_background/app_shell/launcher_controller.hpp"

#include <memory>
#include <utility>

#include "qv_background/app_shell/launcher_visuals.hpp"
#include "qv_background/app_shell/window_sync.hpp"
#include "window_handlers.hpp"

namespace qv_background {

namespace gen = generated_LauncherWindow;

LauncherController::LauncherController(std::shared_ptr<LauncherWindow> window,
                                       SharedViewModel view_model, bool activate_on_show)
    : window_(std::move(window)),
      view_model_(std::move(view_model)),
      activate_on_show_(activate_on_show) {}

std::expected<LauncherController, qv_base::ErrorChain>
LauncherController::with_view_model_and_client(gen::LauncherWindowBackend& backend,
                                               LauncherViewModel view_model,
                                               SharedLaunchClient launch_client,
                                               LauncherControllerOptions options) {
  std::expected<std::unique_ptr<LauncherWindow>, qv_platform::ui::UiError> created =
      gen::LauncherWindow::create(backend);
  if (!created)
    return std::unexpected(qv_base::ErrorChain::caused_by("failed to create launcher window",
                                                          created.error().message));
  // The shared handle takes over the unique one, which lets the handlers below refer to the window
  // weakly.
  std::shared_ptr<LauncherWindow> window = std::move(*created);
  SharedViewModel shared_model = make_shared_view_model(std::move(view_model));
  configure_launcher_visuals(*window);
  {
    // The lock ends with this block, before any handler that might want the model is installed.
    const auto locked = shared_model->lock();
    sync_view_model_to_ui(*window, *locked);
  }
  LauncherController controller(window, std::move(shared_model), options.activate_on_show);
  // The handlers are built from the controller's own handles, so they keep working on the same
  // state after the controller is moved out to the caller.
  app_shell_detail::install_window_handlers(
      *window, {.window = controller.weak(),
                .view_model = controller.view_model_,
                .launcher_visible = controller.launcher_visible_,
                .animation = controller.animation_,
                .audio_controller = controller.audio_controller_,
                .launch_client = std::move(launch_client),
                .run_submissions_inline = options.run_submissions_inline,
                .ui_loop = backend.loop().poster()});
  return controller;
}

bool LauncherController::is_visible() const {
  return window_->window().adapter().is_visible();
}

}  // namespace qv_background
