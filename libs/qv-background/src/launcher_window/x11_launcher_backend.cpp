/*
 * Opens X11 windows for the launcher. initialise only checks the calling thread,
 * open_native_window makes an adapter from the stored loop, measurer and options, and attach later
 * ties that adapter to its ui::Window.
 */
#include "qv_background/launcher_window/x11_launcher_backend.hpp"

#include <utility>

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

X11LauncherBackend::X11LauncherBackend(ui::EventLoop& loop, const ui::PangoTextMeasurer& measurer,
                                       ui::X11WindowOptions options)
    : loop_(loop), measurer_(measurer), options_(std::move(options)) {}

std::expected<void, ui::UiError> X11LauncherBackend::initialise() {
  if (!loop_.on_ui_thread())
    return std::unexpected(ui::UiError::platform(
        "the launcher window must be created on the thread that runs the UI event loop"));
  return {};
}

std::expected<std::unique_ptr<ui::WindowAdapter>, ui::UiError>
X11LauncherBackend::open_native_window() {
  auto opened = ui::X11WindowAdapter::open(loop_, measurer_, options_);
  if (!opened)
    return std::unexpected(std::move(opened.error()));
  // Ownership passes to the caller, with the concrete adapter type hidden behind WindowAdapter.
  return std::unique_ptr<ui::WindowAdapter>(std::move(*opened));
}

// The static_cast is unchecked: an adapter of another type would be undefined behaviour.
void X11LauncherBackend::attach(ui::Window& window, ui::WindowAdapter& adapter) {
  // Only windows this backend opened come back here.
  static_cast<ui::X11WindowAdapter&>(adapter).attach(window);
}

}  // namespace qv_background::generated_LauncherWindow
