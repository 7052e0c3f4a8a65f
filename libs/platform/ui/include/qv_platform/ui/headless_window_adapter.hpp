#pragma once
// A window adapter without a window system, for tests: it keeps what it is
// told (size, cursor, visibility, clipboard), counts redraw requests, lets
// the test report a colour scheme and makes show or hide fail on request.
// It draws nothing: a test plays a rendered frame with render_frame().
//
//   auto adapter = std::make_unique<HeadlessWindowAdapter>();
//   HeadlessWindowAdapter& headless = *adapter;
//   Window window(loop, root, std::move(adapter), measurer);
//   headless.report_scheme(ColorScheme::dark);

#include <optional>
#include <string>

#include "qv_platform/ui/window_adapter.hpp"

namespace qv_platform::ui {

class HeadlessWindowAdapter final : public WindowAdapter {
 public:
  [[nodiscard]] Size size() const override { return size_; }
  void set_size(Size size) override { size_ = size; }
  void request_redraw() override { ++redraw_requests_; }
  void set_mouse_cursor(MouseCursor cursor) override { cursor_ = cursor; }
  std::expected<void, UiError> show() override {
    if (show_error)
      return std::unexpected(*show_error);
    visible_ = true;
    return {};
  }
  std::expected<void, UiError> hide() override {
    if (hide_error)
      return std::unexpected(*hide_error);
    visible_ = false;
    return {};
  }
  [[nodiscard]] bool is_visible() const override { return visible_; }
  [[nodiscard]] std::string clipboard_text() const override { return clipboard_; }
  void set_clipboard_text(std::string text) override { clipboard_ = std::move(text); }
  std::expected<void, UiError> set_rendering_notifier(RenderingNotifier notifier) override {
    rendering_notifier_ = std::move(notifier);
    return {};
  }

  // Plays one rendered frame: the rendering notifier is told before and
  // after it.
  void render_frame() const {
    if (!rendering_notifier_)
      return;
    rendering_notifier_(RenderingState::before_rendering);
    rendering_notifier_(RenderingState::after_rendering);
  }

  // Plays the platform reporting a (changed) appearance.
  void report_scheme(ColorScheme scheme) { report_color_scheme(scheme); }

  [[nodiscard]] int redraw_requests() const { return redraw_requests_; }
  [[nodiscard]] MouseCursor mouse_cursor() const { return cursor_; }

  // Scripted refusals of show and hide, which then change nothing.
  std::optional<UiError> show_error;
  std::optional<UiError> hide_error;

 private:
  Size size_{};
  int redraw_requests_ = 0;
  MouseCursor cursor_ = MouseCursor::default_cursor;
  bool visible_ = false;
  std::string clipboard_;
  RenderingNotifier rendering_notifier_;
};

}  // namespace qv_platform::ui
