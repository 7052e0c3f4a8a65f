/*
 * Opens the launcher in a named visual scenario, or posts a sample notification, and keeps the
 * event loop running so that the result can be looked at. Both entry points build a diagnostic
 * launcher, queue a single shot for kPreviewDelay later and then block in the loop. The shots run
 * on that loop, so what they capture by reference or by view stays valid while the entry point
 * waits. Setup errors are returned before the loop starts.
 */
#include "qv_background/diagnostics/previews.hpp"

#include <memory>
#include <optional>
#include <string>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/diagnostics/diagnostic_launcher.hpp"
#include "qv_background/diagnostics/visual_capture_scenarios.hpp"
#include "qv_background/notifications.hpp"
#include "qv_background/tray_feedback/feedback_entry.hpp"
#include "qv_background/tray_feedback/notification_text.hpp"
#include "qv_base/try.hpp"

namespace qv_background {
namespace {

// The feedback request the notification preview posts.
tray_feedback::FeedbackEntry sample_feedback_request(std::string_view link) {
  return tray_feedback::FeedbackEntry{.feedback_id = "preview",
                                      .question = "Should the migration keep the old column?",
                                      .link = std::string(link),
                                      .needs = {"the diff view"},
                                      .outstanding = true,
                                      .mockup = false};
}

void show_scenario(const DiagnosticLauncher& launcher, VisualScenario scenario,
                   std::string_view slug) {
  const LauncherController& controller = launcher.controller();
  const std::shared_ptr<LauncherWindow> window = controller.weak().upgrade();
  if (!window)
    return;
  // The window is shown before the scenario is applied, because applying it overwrites the
  // animation time, opacity and scale that a show may have set in motion.
  if (auto shown = show_launcher(window, controller.launcher_visible(), controller.animation(),
                                 LauncherActivation::activate);
      !shown) {
    write_diagnostic("qv-background preview failed: " + shown.error().with_causes());
    launcher.loop().quit();
    return;
  }
  apply_visual_capture_scenario(*window, controller.view_model(), scenario);
  write_diagnostic("qv-background preview: showing " + std::string(slug));
}

}  // namespace

std::expected<void, qv_base::ErrorChain> run_preview(std::string_view slug) {
  // The slug is resolved first, so an unknown one returns its error without a launcher being
  // built.
  const VisualScenario scenario = QV_TRY(preview_scenario(slug));
  const DiagnosticLauncher launcher = QV_TRY(build_diagnostic_launcher(review_fixture_setup()));
  launcher.loop().start_single_shot(
      kPreviewDelay, [&launcher, scenario, slug] { show_scenario(launcher, scenario, slug); });
  launcher.loop().run();
  return {};
}

std::expected<void, qv_base::ErrorChain> run_preview_notification(std::string_view link) {
  const DiagnosticLauncher launcher =
      QV_TRY(build_diagnostic_launcher(LauncherSetup::current_workspace()));
  // Runs before the shot that posts can fire, since shots fire only once the loop runs.
  notifications::install();
  launcher.loop().start_single_shot(kPreviewDelay, [link] {
    const tray_feedback::NotificationText text = tray_feedback::feedback_notification(
        sample_feedback_request(link), tray_feedback::kClickToOpenSuffix);
    notifications::post(text.title, text.body, std::string(link));
    write_diagnostic("qv-background preview: notification posted");
  });
  launcher.loop().run();
  return {};
}

}  // namespace qv_background
