#pragma once
// The launcher window and what it stands on: the UI event loop of the
// calling thread, the native-window backend (launcher_backend_selection.hpp)
// and the LauncherController over a view model and a launch client. The
// resident launcher and the diagnostic modes that show the window build it
// the same way and differ only in the setup they hand in.
//
//   const LauncherHost host = QV_TRY(LauncherHost::build(LauncherSetup::current_workspace()));
//   host.loop().run();                      // until something quits it
//
// The window starts hidden. Dropping the host drops the controller (and with
// it the window and the view model) first and the event loop last.

#include <expected>
#include <memory>

#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"

namespace qv_background {

// What the launcher shows and where its submissions go.
struct LauncherSetup {
  LauncherViewModel view_model;
  SharedLaunchClient launch_client;
  LauncherControllerOptions options = {};

  // The repository of the current directory and the daemon launch client,
  // submissions on worker threads: the resident launcher's.
  [[nodiscard]] static LauncherSetup current_workspace();
};

class LauncherHost {
 public:
  // Creates the calling thread's UI event loop, selects the native-window
  // backend on `display` and builds the controller. Fails with "failed to
  // create the UI event loop", the backend selection's error (no display)
  // or the controller's (the window could not be created).
  [[nodiscard]] static std::expected<LauncherHost, qv_base::ErrorChain> build(
      LauncherSetup setup, qv_platform::ui::X11WindowOptions display = {});

  LauncherHost(LauncherHost&&) noexcept = default;
  // Assigning over a host would tear its parts down out of order.
  LauncherHost& operator=(LauncherHost&&) = delete;
  LauncherHost(const LauncherHost&) = delete;
  LauncherHost& operator=(const LauncherHost&) = delete;
  ~LauncherHost() = default;

  [[nodiscard]] qv_platform::ui::EventLoop& loop() const { return *loop_; }
  [[nodiscard]] const LauncherController& controller() const { return controller_; }

 private:
  LauncherHost(std::unique_ptr<qv_platform::ui::EventLoop> loop,
               std::unique_ptr<const qv_platform::ui::PangoTextMeasurer> measurer,
               std::unique_ptr<generated_LauncherWindow::X11LauncherBackend> backend,
               LauncherController controller);

  // Declared in the order they are built: each refers to those above it, so
  // they go in the reverse order. Held through pointers so that moving the
  // host leaves the references between them valid.
  std::unique_ptr<qv_platform::ui::EventLoop> loop_;
  std::unique_ptr<const qv_platform::ui::PangoTextMeasurer> measurer_;
  std::unique_ptr<generated_LauncherWindow::X11LauncherBackend> backend_;
  LauncherController controller_;
};

}  // namespace qv_background
