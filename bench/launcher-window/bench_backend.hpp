#pragma once
// A launcher window backend for the benchmarks: the loop on the real clock,
// pango over the pinned fonts, and a headless native window (the frames are
// drawn by the benchmark itself).

#include <memory>

#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/headless_window_adapter.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"

namespace launcher_bench {

class HeadlessBenchBackend final
    : public qv_background::generated_LauncherWindow::LauncherWindowBackend {
 public:
  explicit HeadlessBenchBackend(const qv_platform::ui::PangoTextMeasurer& measurer)
      : measurer_(measurer) {}

  qv_platform::ui::EventLoop& loop() override { return *loop_; }
  const qv_platform::ui::TextMeasurer& measurer() override { return measurer_; }
  std::expected<void, qv_platform::ui::UiError> initialise() override { return {}; }
  std::expected<std::unique_ptr<qv_platform::ui::WindowAdapter>, qv_platform::ui::UiError>
  open_native_window() override {
    return std::make_unique<qv_platform::ui::HeadlessWindowAdapter>();
  }
  void attach(qv_platform::ui::Window& /*window*/,
              qv_platform::ui::WindowAdapter& /*adapter*/) override {}

 private:
  std::unique_ptr<qv_platform::ui::EventLoop> loop_ = qv_platform::ui::EventLoop::create().value();
  const qv_platform::ui::PangoTextMeasurer& measurer_;
};

}  // namespace launcher_bench
