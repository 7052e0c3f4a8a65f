#pragma once
// What a window needs of the platform's native window: the seam between the
// toolkit and the window system. The X11 window implements it for real;
// HeadlessWindowAdapter records what it is asked, for tests.
//
// Every call comes from the UI thread. Input goes the other way: the native
// window hands key, pointer and activation events to Window's inject_*
// calls.

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/geometry.hpp"
#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_platform::ui {

// The system appearance as the platform reports it for a window.
enum class ColorScheme { unknown, dark, light };

// The answer to a request to close the window that came from outside the
// program (the window manager's close button).
enum class CloseRequestResponse { hide_window, keep_window_shown };

// Where a frame's rendering is when the rendering notifier is called.
enum class RenderingState {
  // The frame is about to be drawn.
  before_rendering,
  // The frame's scene is drawn into its image, not yet on screen.
  after_rendering,
};

// Called on the UI thread around every frame a window renders.
using RenderingNotifier = std::function<void(RenderingState)>;

class WindowAdapter {
 public:
  virtual ~WindowAdapter() = default;
  WindowAdapter(const WindowAdapter&) = delete;
  WindowAdapter& operator=(const WindowAdapter&) = delete;

  // The size the native window has, in logical pixels.
  [[nodiscard]] virtual Size size() const = 0;
  // Asks for a new size (the window's root item changed its size).
  virtual void set_size(Size size) = 0;

  // Asks for a frame to be drawn soon; several requests before the next
  // frame make one.
  virtual void request_redraw() = 0;
  // The cursor to show over the window from now on.
  virtual void set_mouse_cursor(MouseCursor cursor) = 0;

  // Maps or unmaps the native window; the platform's refusal is the error.
  virtual std::expected<void, UiError> show() = 0;
  virtual std::expected<void, UiError> hide() = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;

  // The text on the system clipboard ("" when it holds none).
  [[nodiscard]] virtual std::string clipboard_text() const = 0;
  virtual void set_clipboard_text(std::string text) = 0;

  // The window's content drawn now, at its size in physical pixels, whether
  // or not it is shown. A window that cannot draw outside its own frames
  // says so.
  [[nodiscard]] virtual std::expected<RgbaImage, UiError> take_snapshot() {
    return std::unexpected(UiError::platform("this window cannot take snapshots"));
  }

  // Starts a move of the window that the user drives, from the pointer
  // press being handled right now; nothing when no press is being handled,
  // or where the platform cannot move windows.
  virtual void begin_move_drag() {}

  // What answers the platform's requests to close the window from now on
  // (replacing any earlier hook). Without one, such a request does nothing.
  void on_close_request(std::function<CloseRequestResponse()> hook) {
    close_hook_ = std::move(hook);
  }

  // Calls `notifier` around every frame rendered from now on, replacing
  // any earlier one. A window that renders no frames of its own refuses,
  // saying why.
  virtual std::expected<void, UiError> set_rendering_notifier(RenderingNotifier /*notifier*/) {
    return std::unexpected(UiError::platform("this window renders no frames of its own"));
  }

  // The colour scheme the platform reports for this window; unknown until it
  // reports one. A binding that reads it follows later reports.
  [[nodiscard]] ColorScheme color_scheme() const { return color_scheme_.get(); }

 protected:
  WindowAdapter() = default;

  // Called by the implementation when the platform reports a scheme.
  void report_color_scheme(ColorScheme scheme) { color_scheme_.set(scheme); }

  // Called by the implementation when the platform asks to close the
  // window: asks the hook, and hides the window when it says so.
  void handle_close_request() {
    // A copy: the hook may replace itself.
    const std::function<CloseRequestResponse()> hook = close_hook_;
    if (hook && hook() == CloseRequestResponse::hide_window)
      hide();
  }

 private:
  std::function<CloseRequestResponse()> close_hook_;
  Property<ColorScheme> color_scheme_{PropertyName{"color_scheme"}, ColorScheme::unknown};
};

}  // namespace qv_platform::ui
