#include "qv_background/app_shell/launcher_backend_selection.hpp"

#include <string>
#include <utility>

namespace qv_background {

std::expected<std::unique_ptr<generated_LauncherWindow::X11LauncherBackend>, qv_base::ErrorChain>
select_resident_launcher_backend(qv_platform::ui::EventLoop& loop,
                                 const qv_platform::ui::PangoTextMeasurer& measurer,
                                 qv_platform::ui::X11WindowOptions options) {
  const auto refused = [](const qv_platform::ui::UiError& error) {
    return qv_base::ErrorChain::caused_by("failed to select the native-window backend " +
                                              std::string(kResidentLauncherBackend) +
                                              " for the launcher",
                                          error.message);
  };
  // The window opens its own connection later; checking here makes a
  // missing display a start-up failure of its own, before any state is built.
  if (auto reachable = qv_platform::ui::check_x11_display(options); !reachable)
    return std::unexpected(refused(reachable.error()));
  auto backend = std::make_unique<generated_LauncherWindow::X11LauncherBackend>(loop, measurer,
                                                                                std::move(options));
  if (auto ready = backend->initialise(); !ready)
    return std::unexpected(refused(ready.error()));
  return backend;
}

}  // namespace qv_background
