/*
 * Builds launchers for the diagnostic modes: review_fixture_setup prepares one on fixture data
 * instead of a workspace, and build_diagnostic_launcher turns that or another setup into a running
 * host.
 */
#include "qv_background/diagnostics/diagnostic_launcher.hpp"

#include <memory>
#include <utility>

#include "qv_background/view_model/autocomplete_snapshot.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background {

LauncherSetup review_fixture_setup(LauncherControllerOptions options) {
  return LauncherSetup{.view_model = LauncherViewModel::fixture_with_autocomplete(
                           view_model::fixture_autocomplete_snapshot()),
                       .launch_client = std::make_shared<TestNoopLaunchClient>(),
                       .options = options};
}

std::expected<DiagnosticLauncher, qv_base::ErrorChain> build_diagnostic_launcher(
    LauncherSetup setup, qv_platform::ui::X11WindowOptions display) {
  // Both arguments are moved on, so a setup serves for one launcher.
  return LauncherHost::build(std::move(setup), std::move(display));
}

}  // namespace qv_background
