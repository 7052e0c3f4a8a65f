/*
 * Works out where the launcher first appears and applies the X11 settings that the toolkit window
 * does not cover. Positions are computed in logical points and turned into pixels just before the
 * move. Placement is skipped for a window that is not X11, while the native settings report that
 * case as an error.
 */
#include "qv_background/app_shell/launcher_placement.hpp"

#include <cmath>

#include "qv_background/app_shell/launcher_visuals.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"

namespace qv_background {

namespace {

// How far down the display the launcher's top edge sits, as a fraction of
// the display's height.
constexpr double kTopFraction = 0.2;

double snapped_to_pixels(double points, double scale_factor) {
  return std::round(points * scale_factor) / scale_factor;
}

std::expected<void, qv_base::ErrorChain> native_call(
    const std::expected<void, qv_platform::ui::UiError>& result, const char* what) {
  if (!result)
    return std::unexpected(qv_base::ErrorChain::caused_by(what, result.error().message));
  return {};
}

}  // namespace

// The origin is expected in points but width and height in pixels, so the size alone is divided by
// the scale here. A display 2160 pixels high at scale 2 is 1080 points high, which puts the top
// edge 216 points below the display's own.
LogicalPosition launcher_first_position(const PlacementDisplay& display) {
  const double scale = display.scale_factor;
  return {
      snapped_to_pixels(display.x, scale) + (display.width / scale - kLauncherWidth) * 0.5,
      snapped_to_pixels(display.y, scale) + (display.height / scale) * kTopFraction,
  };
}

std::expected<qv_platform::ui::X11WindowAdapter*, qv_base::ErrorChain> launcher_native_window(
    generated_LauncherWindow::LauncherWindow& window) {
  auto* const native = dynamic_cast<qv_platform::ui::X11WindowAdapter*>(&window.window().adapter());
  if (native == nullptr)
    return std::unexpected(qv_base::ErrorChain("launcher window is not an X11 window"));
  return native;
}

std::expected<void, qv_base::ErrorChain> place_launcher_window(
    generated_LauncherWindow::LauncherWindow& window) {
  const auto native = launcher_native_window(window);
  if (!native)
    return {};
  const qv_platform::ui::X11Screen screen = (*native)->screen();
  const double scale = screen.scale_factor;
  const LogicalPosition position = launcher_first_position({
      .x = screen.x / scale,
      .y = screen.y / scale,
      .width = static_cast<double>(screen.width),
      .height = static_cast<double>(screen.height),
      .scale_factor = scale,
  });
  // Back to pixels for the native call: 216 points at scale 2 become 432.
  return native_call((*native)->move_to(static_cast<int>(std::lround(position.x * scale)),
                                        static_cast<int>(std::lround(position.y * scale))),
                     "failed to place launcher window");
}

std::expected<void, qv_base::ErrorChain> apply_native_launcher_settings(
    generated_LauncherWindow::LauncherWindow& window) {
  qv_platform::ui::X11WindowAdapter* const native = QV_TRY(launcher_native_window(window));
  QV_TRY(native_call(native->make_floating_panel(), "failed to apply launcher window settings"));
  return native_call(native->activate(), "failed to activate launcher window");
}

}  // namespace qv_background
