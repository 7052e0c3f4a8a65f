/*
 * Renders the launcher in each capture scenario under each theme, writes one PNG for each pair,
 * and then lists the files as diagnostic lines. capture_visuals creates the directory, builds a
 * launcher on fixture data, shows it without activating it and stills its animation before the
 * first shot. One window serves all shots, so each scenario is applied over the state the previous
 * one left. The first failure ends the run; files written by then stay on disk but are not listed.
 */
#include "qv_background/diagnostics/capture_visuals.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/diagnostics/diagnostic_launcher.hpp"
#include "qv_background/diagnostics/visual_capture_files.hpp"
#include "qv_background/diagnostics/visual_capture_scenarios.hpp"
#include "qv_background/environment.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/ui/image.hpp"
#include "shown_path.hpp"

namespace qv_background {
namespace {

namespace fs = std::filesystem;

// Before the umask, as for any directory the user asks for.
constexpr ::mode_t kCaptureDirectoryMode = 0777;
constexpr std::string_view kLinePrefix = "qv-background capture-visuals: ";

std::expected<void, qv_base::ErrorChain> create_capture_directory(const fs::path& directory,
                                                                  qv_platform::HostCalls& host) {
  if (auto created = host.create_directories(directory, kCaptureDirectoryMode); !created)
    return std::unexpected(qv_base::ErrorChain::from_os(
        "creating visual capture directory " + shown_path(directory),
        std::error_code(created.error().code, std::system_category())));
  return {};
}

// No transition in flight: what is captured is the state itself.
void hold_still(LauncherWindow& window) {
  window.properties().launcher_animation_ms.set(std::chrono::milliseconds(0));
  window.properties().launcher_opacity.set(1.0F);
  window.properties().launcher_scale.set(1.0F);
}

// One capture of the review launcher: where it goes and what it shows.
struct CaptureShot {
  // Borrowed, like the two views below: a shot lives only for the one capture_one call it is
  // passed to.
  const VisualCaptureScenario& row;
  std::string_view theme;
  std::string_view display_label;
};

std::expected<fs::path, qv_base::ErrorChain> capture_one(const DiagnosticLauncher& launcher,
                                                         LauncherWindow& window,
                                                         const CaptureShot& shot,
                                                         const fs::path& directory) {
  // Names the shot in the error texts, since one run takes many.
  const std::string what =
      "the launcher in " + std::string(shot.row.slug) + " (" + std::string(shot.theme) + ")";
  apply_visual_capture_scenario(window, launcher.controller().view_model(), shot.row.scenario);
  // The redraw is requested before the loop turn below, so that this turn can already serve it.
  qv_platform::ui::WindowAdapter& native = window.window().adapter();
  native.request_redraw();
  // One turn settles the window: it takes the height the scenario needs.
  launcher.loop().process_pending();
  // Read only after that turn, because the height becomes part of the file name. It is rounded to
  // whole units: 480.6 becomes 481.
  const auto height = static_cast<std::uint32_t>(std::lround(native.size().height));

  auto snapshot = native.take_snapshot();
  if (!snapshot)
    return std::unexpected(qv_base::ErrorChain::caused_by("failed to take a snapshot of " + what,
                                                          snapshot.error().message));
  // Four bytes a pixel, so 800x600 must hold 1920000. Negative sizes are raised to 0 first, as the
  // cast to size_t would turn them into huge numbers.
  const std::size_t expected = 4 * static_cast<std::size_t>(std::max(snapshot->width, 0)) *
                               static_cast<std::size_t>(std::max(snapshot->height, 0));
  // Checked before the image is built, so a short or overlong buffer is reported with its figures
  // and no file is written.
  if (snapshot->rgba.size() != expected)
    return std::unexpected(qv_base::ErrorChain(
        "the snapshot of " + what + " holds " + std::to_string(snapshot->rgba.size()) +
        " bytes, not the " + std::to_string(expected) + " of its " +
        std::to_string(snapshot->width) + "x" + std::to_string(snapshot->height) + " RGBA pixels"));

  const fs::path path =
      directory / visual_capture_file_name(shot.row.slug, height, shot.display_label, shot.theme);
  const std::string context = "writing visual capture " + shown_path(path);
  const auto image = qv_platform::ui::Image::from_rgba(*snapshot);
  if (!image)
    return std::unexpected(qv_base::ErrorChain::caused_by(context, image.error().message));
  if (auto written = image->write_png(path); !written)
    return std::unexpected(qv_base::ErrorChain::caused_by(context, written.error().message));
  return path;
}

}  // namespace

std::expected<void, qv_base::ErrorChain> capture_visuals(const fs::path& directory,
                                                         qv_platform::HostCalls& host) {
  // Comes first so that an unusable directory fails before a launcher is built.
  QV_TRY(create_capture_directory(directory, host));
  // Must live to the end of the function: controller refers into it, and each shot runs its loop.
  const DiagnosticLauncher launcher = QV_TRY(build_diagnostic_launcher(
      review_fixture_setup({.run_submissions_inline = true, .activate_on_show = false})));
  const LauncherController& controller = launcher.controller();
  // The shared pointer keeps the window alive through all the shots.
  const std::shared_ptr<LauncherWindow> window = controller.weak().upgrade();
  QV_TRY(show_launcher(window, controller.launcher_visible(), controller.animation(),
                       LauncherActivation::leave_inactive));
  // Has to follow show_launcher, which is handed the controller's animation; these values must be
  // the last ones set before the captures.
  hold_still(*window);

  const std::string_view display_label = visual_capture_display_label(process_environment());
  std::vector<fs::path> written;
  // Themes are the outer loop, so the override is set once for a whole round of scenarios. Two
  // themes and five scenarios would give ten files.
  for (const std::string_view theme : kVisualCaptureThemes) {
    window->theme().theme_override.set(std::string(theme));
    for (const VisualCaptureScenario& row : visual_capture_scenarios()) {
      written.push_back(QV_TRY(capture_one(
          launcher, *window,
          CaptureShot{.row = row, .theme = theme, .display_label = display_label}, directory)));
    }
  }

  write_diagnostic(std::string(kLinePrefix) + "wrote " + std::to_string(written.size()) +
                   " screenshots");
  for (const fs::path& path : written)
    write_diagnostic(std::string(kLinePrefix) + shown_path(path));
  return {};
}

}  // namespace qv_background
