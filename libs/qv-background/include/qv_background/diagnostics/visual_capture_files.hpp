#pragma once
// How the review captures are named, so that captures of one scenario taken
// on different displays and themes sit side by side:
//
//   qvui-coding-filled-640x412-x11-dark.png

#include <cstdint>
#include <string>
#include <string_view>

#include "qv_background/environment.hpp"

namespace qv_background {

// The width every capture is taken at, in logical pixels.
inline constexpr std::uint32_t kVisualCaptureWidth = 640;

// "wayland" when WAYLAND_DISPLAY is set, else "x11" when DISPLAY is set,
// else "headless".
[[nodiscard]] std::string_view visual_capture_display_label(const EnvironmentLookup& environment);

// "qvui-<slug>-640x<height>-<display label>-<theme>.png".
[[nodiscard]] std::string visual_capture_file_name(std::string_view slug, std::uint32_t height,
                                                   std::string_view display_label,
                                                   std::string_view theme);

}  // namespace qv_background
