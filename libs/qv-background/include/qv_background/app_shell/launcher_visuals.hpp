#pragma once
// The launcher's look as the app shell sets it: its font and theme, and the
// size check of the diagnostic modes that measure the shortcut.
//
//   configure_launcher_visuals(*window);             // after creation and on every show
//   QV_TRY(ensure_hidden_default_size(*window));     // diagnostic modes only

#include <expected>
#include <string_view>

#include "qv_background/environment.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background::generated_LauncherWindow {
class LauncherWindow;
}

namespace qv_background {

// The launcher's font family.
inline constexpr std::string_view kLauncherFontFamily = "SF Pro Text";
// The variable that fixes the launcher's theme ("dark", "light").
inline constexpr std::string_view kLauncherThemeVariable = "QV_BACKGROUND_THEME";
// The launcher's width in logical pixels.
inline constexpr double kLauncherWidth = 640.0;

// Sets the font family and, when QV_BACKGROUND_THEME holds valid UTF-8, the
// theme to its value; unset or invalid leaves the theme as it is.
void configure_launcher_visuals(generated_LauncherWindow::LauncherWindow& window,
                                const EnvironmentLookup& environment = process_environment());

// "launcher window must start hidden" while the window is shown; otherwise
// the width check below on its logical width.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> ensure_hidden_default_size(
    generated_LauncherWindow::LauncherWindow& window);

// "launcher window width is {}, expected 640" when `logical_width` is more
// than half a pixel away from 640.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> check_launcher_width(double logical_width);

}  // namespace qv_background
