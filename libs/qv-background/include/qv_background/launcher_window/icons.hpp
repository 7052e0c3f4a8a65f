#pragma once
// The line icons of the window: SVG path data on a 24 × 24 view box, drawn
// stroked and never filled.

#include <string_view>

namespace qv_background::generated_LauncherWindow::icons {

inline constexpr std::string_view kSliders =
    "M4 7 L14 7 M18 7 L20 7 M16 5 A2 2 0 1 1 16 9 A2 2 0 1 1 16 5 M4 17 L6 17 M10 17 L20 17 "
    "M8 15 A2 2 0 1 1 8 19 A2 2 0 1 1 8 15";
inline constexpr std::string_view kMicrophone =
    "M9 6 A3 3 0 0 1 15 6 L15 12 A3 3 0 0 1 9 12 Z M5 11 A7 7 0 0 0 19 11 M12 18 L12 21";
inline constexpr std::string_view kArrowUp = "M12 19 L12 5 M5 12 L12 5 L19 12";
inline constexpr std::string_view kMonitor = "M3 5 L21 5 L21 16 L3 16 Z M8 20 L16 20 M12 16 L12 20";
inline constexpr std::string_view kCheck = "M20 6 L9 17 L4 12";
inline constexpr std::string_view kChevronDown = "M6 9 L12 15 L18 9";
inline constexpr std::string_view kChevronLeft = "M15 6 L9 12 L15 18";
inline constexpr std::string_view kChevronRight = "M9 6 L15 12 L9 18";
inline constexpr std::string_view kClose = "M18 6 L6 18 M6 6 L18 18";

}  // namespace qv_background::generated_LauncherWindow::icons
