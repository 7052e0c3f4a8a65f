/*
 * Creates the launcher's native window on first request and keeps it until close_window or
 * destruction. window_adapter_ref has the backend open it, wraps it together with the root
 * component and attaches it; later calls return the same window. set_root must come first, since
 * creation fails without a live root.
 */
#include "qv_background/launcher_window/shared_globals.hpp"

#include <utility>

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

SharedGlobals::SharedGlobals(LauncherWindowBackend& backend)
    : system_scheme([this] {
        const ui::Window* const shown = window();
        return shown != nullptr ? shown->color_scheme() : ColorScheme::unknown;
      }),
      theme(system_scheme),
      backend_(backend) {}

SharedGlobals::~SharedGlobals() {
  close_window();
}

void SharedGlobals::set_root(std::weak_ptr<ui::Component> root) {
  root_ = std::move(root);
}

std::expected<std::reference_wrapper<ui::Window>, ui::UiError> SharedGlobals::window_adapter_ref() {
  if (window_)
    return std::ref(*window_);
  // Stops a nested request, made while the backend is still opening the window, from creating a
  // second one.
  if (creating_window_)
    return std::unexpected(
        ui::UiError::internal("the window adapter is requested while it is being created"));
  std::shared_ptr<ui::Component> root = root_.lock();
  if (!root)
    return std::unexpected(ui::UiError::internal("the window adapter is requested without a root"));

  creating_window_ = true;
  auto adapter = backend_.open_native_window();
  if (!adapter) {
    // Cleared on failure too, so that a later call can try again.
    creating_window_ = false;
    return std::unexpected(std::move(adapter.error()));
  }
  // Taken before the adapter is moved into the window, because attach still needs it afterwards.
  ui::WindowAdapter& native = **adapter;
  window_ = std::make_unique<ui::Window>(backend_.loop(), std::move(root), std::move(*adapter),
                                         backend_.measurer());
  backend_.attach(*window_, native);
  creating_window_ = false;
  window_seen_.set(window_.get());
  return std::ref(*window_);
}

void SharedGlobals::close_window() {
  if (!window_)
    return;
  // Cleared before the window is destroyed, so that no reader is left with a dangling pointer.
  window_seen_.set(nullptr);
  window_.reset();
}

}  // namespace qv_background::generated_LauncherWindow
