/*
 * Sets the launcher's font and theme and checks the size it starts with. The visuals are applied
 * when the window is created and again after each successful show, so they have to bear being
 * repeated.
 */
#include "qv_background/app_shell/launcher_visuals.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background {

using generated_LauncherWindow::LauncherWindow;

void configure_launcher_visuals(LauncherWindow& window, const EnvironmentLookup& environment) {
  window.properties().font_family.set(std::string(kLauncherFontFamily));
  const std::optional<std::string> theme = environment(kLauncherThemeVariable);
  // A variable that is unset or not valid UTF-8 leaves the current override as it is; it does not
  // clear it.
  if (theme && qv_base::is_valid_utf8(*theme))
    window.theme().theme_override.set(*theme);
}

std::expected<void, qv_base::ErrorChain> ensure_hidden_default_size(LauncherWindow& window) {
  const qv_platform::ui::WindowAdapter& native = window.window().adapter();
  if (native.is_visible())
    return std::unexpected(qv_base::ErrorChain("launcher window must start hidden"));
  return check_launcher_width(native.size().width);
}

namespace {

// The shortest text that reads back as `value` ("641", "640.6").
std::string shortest_text(double value) {
  // 32 bytes are enough for any double in this form, as the longest takes 24 characters.
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

}  // namespace

std::expected<void, qv_base::ErrorChain> check_launcher_width(double logical_width) {
  // Half a point either way is accepted: against an expected width of 640, 640.5 passes and 640.6
  // does not. The negated comparison also turns down NaN, which a plain "greater than" test would
  // let through.
  if (!(std::abs(logical_width - kLauncherWidth) <= 0.5))
    return std::unexpected(qv_base::ErrorChain("launcher window width is " +
                                               shortest_text(logical_width) + ", expected " +
                                               shortest_text(kLauncherWidth)));
  return {};
}

}  // namespace qv_background
