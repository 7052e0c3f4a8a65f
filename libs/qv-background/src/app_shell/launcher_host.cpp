/*
 * Assembles the launcher's long-lived parts: event loop, text measurer, window backend and
 * controller. They are built in that order because each later step needs an earlier one, and the
 * first failure ends the build with its error. The finished host takes ownership of all four.
 */
#include "qv_background/app_shell/launcher_host.hpp"

#include <utility>

#include "qv_background/app_shell/launcher_backend_selection.hpp"
#include "qv_background/daemon_launch_client.hpp"
#include "qv_base/try.hpp"

namespace qv_background {
namespace {

std::expected<std::unique_ptr<qv_platform::ui::EventLoop>, qv_base::ErrorChain> create_ui_loop() {
  auto loop = qv_platform::ui::EventLoop::create();
  if (!loop)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("failed to create the UI event loop", loop.error().message));
  // The value is moved out because the two expected types differ in their error, so the loop has
  // to be wrapped again.
  return std::move(*loop);
}

}  // namespace

LauncherSetup LauncherSetup::current_workspace() {
  return LauncherSetup{.view_model = LauncherViewModel::current_workspace_fixture(),
                       .launch_client = std::make_shared<DaemonRpcLaunchClient>()};
}

std::expected<LauncherHost, qv_base::ErrorChain> LauncherHost::build(
    LauncherSetup setup, qv_platform::ui::X11WindowOptions display) {
  auto loop = QV_TRY(create_ui_loop());
  // Loop and measurer live on the heap because the backend is given references to them. Moving
  // their owning pointers into the host leaves both objects at the same address.
  auto measurer = std::make_unique<const qv_platform::ui::PangoTextMeasurer>();
  auto backend = QV_TRY(select_resident_launcher_backend(*loop, *measurer, std::move(display)));
  auto controller = QV_TRY(LauncherController::with_view_model_and_client(
      *backend, std::move(setup.view_model), std::move(setup.launch_client), setup.options));
  return LauncherHost(std::move(loop), std::move(measurer), std::move(backend),
                      std::move(controller));
}

LauncherHost::LauncherHost(std::unique_ptr<qv_platform::ui::EventLoop> loop,
                           std::unique_ptr<const qv_platform::ui::PangoTextMeasurer> measurer,
                           std::unique_ptr<generated_LauncherWindow::X11LauncherBackend> backend,
                           LauncherController controller)
    : loop_(std::move(loop)),
      measurer_(std::move(measurer)),
      backend_(std::move(backend)),
      controller_(std::move(controller)) {}

}  // namespace qv_background
