#pragma once
// The launcher window as the app shell sees it: created once, hidden, with
// the prompt focused; driven entirely through its properties, models and
// callbacks (launcher_interface.hpp); shown and hidden through the toolkit
// window.
//
//   X11LauncherBackend backend(*loop, measurer);
//   auto window = LauncherWindow::create(backend);
//   if (!window) return fail(window.error().message);   // nothing was shown
//   (*window)->properties().font_family.set("SF Pro Text");
//   (*window)->callbacks().request_submit.set_handler(submit_task);
//   (*window)->window().show();
//
// The theme (theme.hpp) follows the system appearance by itself; the
// system_appearance_changed callback reports each change of it, never the
// appearance at creation.

#include <expected>
#include <memory>

#include "qv_background/launcher_window/launcher_interface.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_background/launcher_window/theme.hpp"
#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/window.hpp"

namespace qv_background::generated_LauncherWindow {

class InnerLauncherWindow;

class LauncherWindow {
 public:
  // The window on `backend`, which must outlive it: the backend's error when
  // it cannot start or cannot make the native window, and then nothing
  // exists.
  [[nodiscard]] static std::expected<std::unique_ptr<LauncherWindow>, qv_platform::ui::UiError>
  create(LauncherWindowBackend& backend);

  // The native window goes first and lets go of the tree, then the tree.
  ~LauncherWindow();
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  [[nodiscard]] LauncherProperties& properties();
  [[nodiscard]] const LauncherProperties& properties() const;
  [[nodiscard]] LauncherCallbacks& callbacks();
  [[nodiscard]] const LauncherState& state() const;
  [[nodiscard]] LauncherTheme& theme();

  // The models, each replaced as a whole after every change.
  void set_panel_rows(PanelRowModel rows);
  void set_mention_chips(MentionChipModel chips);
  void set_autocomplete_rows(AutocompleteRowModel rows);
  void set_desktop_capture_events(DesktopCaptureEventModel events);
  void set_desktop_capture_artifacts(DesktopCaptureArtifactModel artifacts);

  // The toolkit window: show, hide, focus, input.
  [[nodiscard]] qv_platform::ui::Window& window();
  // The root component, for the window's own bindings and for tests.
  [[nodiscard]] InnerLauncherWindow& root();

 private:
  LauncherWindow(std::shared_ptr<SharedGlobals> globals, std::shared_ptr<InnerLauncherWindow> root);

  std::shared_ptr<SharedGlobals> globals_;
  std::shared_ptr<InnerLauncherWindow> root_;
};

}  // namespace qv_background::generated_LauncherWindow
