#pragma once
// The launcher of the diagnostic modes that need its window: built as the
// resident launcher's is (launcher_host.hpp), window hidden, over the view
// model and launch client the mode names. It takes no instance lock,
// installs no status-bar item and starts no feeds.
//
//   // measuring or verifying the shortcut, previewing a notification:
//   const DiagnosticLauncher launcher =
//       QV_TRY(build_diagnostic_launcher(LauncherSetup::current_workspace()));
//   // the review captures and the preview:
//   const DiagnosticLauncher launcher = QV_TRY(build_diagnostic_launcher(
//       review_fixture_setup({.run_submissions_inline = true, .activate_on_show = false})));
//   launcher.loop().run();

#include <expected>

#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/launcher_host.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"

namespace qv_background {

using DiagnosticLauncher = LauncherHost;

// The review fixture with its completion snapshot (fixed repositories,
// files and workflow commands, nothing read from disk) and a launch client
// that launches nothing.
[[nodiscard]] LauncherSetup review_fixture_setup(LauncherControllerOptions options = {});

// The event loop, the native-window backend on `display` ($DISPLAY by
// default) and the controller over `setup`, its window hidden. Fails as the
// resident launcher's start-up does: the backend selection's error without
// a display, or the controller's when the window cannot be created.
[[nodiscard]] std::expected<DiagnosticLauncher, qv_base::ErrorChain> build_diagnostic_launcher(
    LauncherSetup setup, qv_platform::ui::X11WindowOptions display = {});

}  // namespace qv_background
