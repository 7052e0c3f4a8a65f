#pragma once
// A launcher window backend without a window system: an event loop on a
// manual clock, the fixed-metric text measurer (or one the test gives, such
// as pango's for drawing) and headless native windows, with scripted
// failures of either creation step.
//
//   HeadlessLauncherBackend backend;
//   auto window = LauncherWindow::create(backend).value();
//   backend.adapter()->report_scheme(ColorScheme::dark);
//   backend.loop().process_pending();   // the change watchers run

#include <memory>
#include <optional>

#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/fake_text_measurer.hpp"
#include "qv_platform/ui/headless_window_adapter.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_background::generated_LauncherWindow::testing {

class HeadlessLauncherBackend final : public LauncherWindowBackend {
 public:
  HeadlessLauncherBackend() = default;
  // `measurer` must outlive the backend.
  explicit HeadlessLauncherBackend(const qv_platform::ui::TextMeasurer& measurer)
      : measurer_(&measurer) {}

  qv_platform::ui::EventLoop& loop() override { return *loop_; }
  const qv_platform::ui::TextMeasurer& measurer() override { return *measurer_; }
  [[nodiscard]] qv_testkit::ManualClock& clock() { return clock_; }

  std::expected<void, qv_platform::ui::UiError> initialise() override {
    ++initialisations;
    if (initialise_error)
      return std::unexpected(*initialise_error);
    return {};
  }

  std::expected<std::unique_ptr<qv_platform::ui::WindowAdapter>, qv_platform::ui::UiError>
  open_native_window() override {
    ++windows_opened;
    if (window_error)
      return std::unexpected(*window_error);
    auto adapter = std::make_unique<qv_platform::ui::HeadlessWindowAdapter>();
    adapter->report_scheme(initial_scheme);
    adapter_ = adapter.get();
    return adapter;
  }

  void attach(qv_platform::ui::Window& /*window*/,
              qv_platform::ui::WindowAdapter& /*adapter*/) override {
    ++attachments;
  }

  // The last native window opened (it lives as long as its window).
  [[nodiscard]] qv_platform::ui::HeadlessWindowAdapter* adapter() const { return adapter_; }

  // Scripted before creation.
  std::optional<qv_platform::ui::UiError> initialise_error;
  std::optional<qv_platform::ui::UiError> window_error;
  qv_platform::ui::ColorScheme initial_scheme = qv_platform::ui::ColorScheme::unknown;

  // What was asked.
  int initialisations = 0;
  int windows_opened = 0;
  int attachments = 0;

 private:
  qv_testkit::ManualClock clock_;
  std::unique_ptr<qv_platform::ui::EventLoop> loop_ =
      qv_platform::ui::EventLoop::create(clock_).value();
  qv_platform::ui::FakeTextMeasurer fake_measurer_;
  const qv_platform::ui::TextMeasurer* measurer_ = &fake_measurer_;
  qv_platform::ui::HeadlessWindowAdapter* adapter_ = nullptr;
};

}  // namespace qv_background::generated_LauncherWindow::testing
