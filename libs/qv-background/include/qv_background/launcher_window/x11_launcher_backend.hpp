#pragma once
// The launcher window's backend on Linux: X11 windows on the display of
// the options ($DISPLAY by default), texts measured with pango.

#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"

namespace qv_background::generated_LauncherWindow {

class X11LauncherBackend final : public LauncherWindowBackend {
 public:
  // `loop` and `measurer` must outlive the backend.
  X11LauncherBackend(qv_platform::ui::EventLoop& loop,
                     const qv_platform::ui::PangoTextMeasurer& measurer,
                     qv_platform::ui::X11WindowOptions options = {});

  [[nodiscard]] qv_platform::ui::EventLoop& loop() override { return loop_; }
  [[nodiscard]] const qv_platform::ui::TextMeasurer& measurer() override { return measurer_; }
  // The X connection is per window, so there is nothing to start before it;
  // only the thread is checked.
  [[nodiscard]] std::expected<void, qv_platform::ui::UiError> initialise() override;
  // The display that cannot be opened is the error.
  [[nodiscard]] std::expected<std::unique_ptr<qv_platform::ui::WindowAdapter>,
                              qv_platform::ui::UiError>
  open_native_window() override;
  void attach(qv_platform::ui::Window& window, qv_platform::ui::WindowAdapter& adapter) override;

 private:
  qv_platform::ui::EventLoop& loop_;
  const qv_platform::ui::PangoTextMeasurer& measurer_;
  qv_platform::ui::X11WindowOptions options_;
};

}  // namespace qv_background::generated_LauncherWindow
