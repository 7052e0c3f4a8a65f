#pragma once
// Where the launcher goes the first time it is brought forward: centred
// across its display, its top edge a fifth of the display's height down.
// Later shows keep the position the person left it at.

#include <expected>

#include "qv_base/error_chain.hpp"

namespace qv_platform::ui {
class X11WindowAdapter;
}

namespace qv_background::generated_LauncherWindow {
class LauncherWindow;
}

namespace qv_background {

// The display the launcher is placed on.
struct PlacementDisplay {
  // Top-left corner of its bounds, in points (logical pixels).
  double x = 0;
  double y = 0;
  // Its size in physical pixels.
  double width = 0;
  double height = 0;
  // Physical pixels per point.
  double scale_factor = 1.0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;

  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// The launcher's outer top-left corner on `display`, in logical pixels. The
// display's origin is first snapped to whole physical pixels (halves away
// from zero), so the launcher never straddles a pixel.
[[nodiscard]] LogicalPosition launcher_first_position(const PlacementDisplay& display);

// The launcher's native window, or an error when it is not an X11 window.
[[nodiscard]] std::expected<qv_platform::ui::X11WindowAdapter*, qv_base::ErrorChain>
launcher_native_window(generated_LauncherWindow::LauncherWindow& window);

// Moves the launcher to its first position on the screen of its native
// window; a window of another kind stays where it is.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> place_launcher_window(
    generated_LauncherWindow::LauncherWindow& window);

// The native settings of a launcher brought forward: a floating panel on
// every desktop, kept off the taskbar and pager, and activated.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> apply_native_launcher_settings(
    generated_LauncherWindow::LauncherWindow& window);

}  // namespace qv_background
