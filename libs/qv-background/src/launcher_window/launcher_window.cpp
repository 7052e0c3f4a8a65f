/*
 * Builds the launcher window and passes its public interface on to two objects. The root component
 * holds the properties, callbacks, state and row models; the shared globals hold the theme and the
 * window adapter. create() makes and links both, and the setters write straight into the root's
 * properties, replacing the whole model each time.
 */
#include "qv_background/launcher_window/launcher_window.hpp"

#include <utility>

#include "qv_background/launcher_window/root_component.hpp"
#include "qv_base/try.hpp"

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

std::expected<std::unique_ptr<LauncherWindow>, ui::UiError> LauncherWindow::create(
    LauncherWindowBackend& backend) {
  // A failure here returns before anything has been built.
  QV_TRY(backend.initialise());
  auto root = std::make_shared<InnerLauncherWindow>();
  auto globals = std::make_shared<SharedGlobals>(backend);
  // Each side learns of the other before the adapter is asked for and before the root is put to
  // use.
  globals->set_root(root);
  root->init(GlobalsLink(globals));
  // Dropping the globals on failure closes whatever was made.
  QV_TRY(globals->window_adapter_ref());
  root->focus();
  root->start_tracking_system_dark();
  return std::unique_ptr<LauncherWindow>(new LauncherWindow(std::move(globals), std::move(root)));
}

LauncherWindow::LauncherWindow(std::shared_ptr<SharedGlobals> globals,
                               std::shared_ptr<InnerLauncherWindow> root)
    : globals_(std::move(globals)), root_(std::move(root)) {}

// The body runs before the members are destroyed, so the window closes while the root and the
// globals are both still alive.
LauncherWindow::~LauncherWindow() {
  globals_->close_window();
}

LauncherProperties& LauncherWindow::properties() {
  return *root_;
}

const LauncherProperties& LauncherWindow::properties() const {
  return *root_;
}

LauncherCallbacks& LauncherWindow::callbacks() {
  return *root_;
}

const LauncherState& LauncherWindow::state() const {
  return *root_;
}

LauncherTheme& LauncherWindow::theme() {
  return globals_->theme;
}

void LauncherWindow::set_panel_rows(PanelRowModel rows) {
  root_->panel_rows.set(std::move(rows));
}

void LauncherWindow::set_mention_chips(MentionChipModel chips) {
  root_->mention_chips.set(std::move(chips));
}

void LauncherWindow::set_autocomplete_rows(AutocompleteRowModel rows) {
  root_->autocomplete_rows.set(std::move(rows));
}

void LauncherWindow::set_desktop_capture_events(DesktopCaptureEventModel events) {
  root_->desktop_capture_events.set(std::move(events));
}

void LauncherWindow::set_desktop_capture_artifacts(DesktopCaptureArtifactModel artifacts) {
  root_->desktop_capture_artifacts.set(std::move(artifacts));
}

ui::Window& LauncherWindow::window() {
  // Created with the window; never absent while it lives.
  return globals_->window_adapter_ref().value();
}

InnerLauncherWindow& LauncherWindow::root() {
  return *root_;
}

}  // namespace qv_background::generated_LauncherWindow
