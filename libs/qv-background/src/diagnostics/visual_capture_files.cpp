/*
 * Builds the file name of a visual capture from its scenario, size, display and theme.
 */
#include "qv_background/diagnostics/visual_capture_files.hpp"

namespace qv_background {
namespace {

// The first word of every capture: the window toolkit that drew it.
constexpr std::string_view kToolkitName = "qvui";

}  // namespace

std::string_view visual_capture_display_label(const EnvironmentLookup& environment) {
  // Wayland is asked first, because a Wayland session with Xwayland usually sets DISPLAY as well.
  if (environment("WAYLAND_DISPLAY"))
    return "wayland";
  if (environment("DISPLAY"))
    return "x11";
  return "headless";
}

std::string visual_capture_file_name(std::string_view slug, std::uint32_t height,
                                     std::string_view display_label, std::string_view theme) {
  // For the slug chat-empty at height 600 on x11 with the theme dark, the name is
  // qvui-chat-empty-, the fixed width, then x600-x11-dark.png.
  std::string name(kToolkitName);
  name.append("-").append(slug);
  name.append("-")
      .append(std::to_string(kVisualCaptureWidth))
      .append("x")
      .append(std::to_string(height));
  name.append("-").append(display_label).append("-").append(theme).append(".png");
  return name;
}

}  // namespace qv_background
