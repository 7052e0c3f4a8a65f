#pragma once
// The native window on Linux: an X11 window drawn with the cairo renderer,
// whose input goes to the Window that owns it.
//
//   PangoTextMeasurer measurer;
//   auto adapter = X11WindowAdapter::open(*loop, measurer).value();   // $DISPLAY
//   X11WindowAdapter& x11 = *adapter;
//   Window window(*loop, root, std::move(adapter), measurer);
//   x11.attach(window);
//   x11.on_close_request([&] {
//     loop->quit();
//     return CloseRequestResponse::keep_window_shown;
//   });
//   window.show();
//   loop->run();
//
// The window: one connection to the server, read on the UI thread through
// the event loop. A 32-bit ARGB visual, so translucent pixels stay
// translucent; where the server has none, a 24-bit one with frames laid over
// opaque black. No frame while the root item's no_frame is set
// (_MOTIF_WM_HINTS), kept above other windows (_NET_WM_STATE_ABOVE), its
// title (WM_NAME and _NET_WM_NAME) following the root item's, and a fixed
// size (size hints) renewed whenever the content's size changes. Showing it
// maps it and gives it the input focus, as a launcher comes forward; a click
// gives it the focus too. Show and hide wait for the server's answer, so a
// refused map or unmap is their error. The window manager's close request
// (WM_DELETE_WINDOW) goes to the close-request hook. A move drag hands the
// pointer press being handled to the window manager (_NET_WM_MOVERESIZE).
//
// Frames: a redraw request draws the tree in the next turn of the loop and
// puts it on the window (XPutImage); an exposed window gets the last frame
// again. The rendering notifier hears of each frame drawn, after_rendering
// coming once the image is drawn and before it is put on the window. The clipboard stays inside
// this process.
//
// Input: keys through a local input context ("@im=none"), the special keys
// as the texts of keys.hpp (Return and KP_Enter "\n"), Control, Mod1 and Mod4
// as control, alt and meta; a key held with Control gives the text it gives
// without it (Control+A is "a" with control, never "\x01"). Pointer buttons
// 1 to 3, motion and leaving to pointer events; buttons 4 to 7 scroll by
// kWheelStep. Focus in and out to window activation. The pointer cursor is
// XC_hand2.
//
// Appearance: the root window's "_QV_COLOR_SCHEME" property, "dark" or
// "light" (anything else, or none, is unknown), followed as it changes.
//
// A request the server refuses is logged, not fatal: the first window opened
// installs an Xlib error handler for the process that says so.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/window.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_platform::ui {

// The screen a window is on, as the X server and its resources describe it.
struct X11Screen {
  // Top-left corner and size, in physical pixels.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Physical pixels per logical pixel: the resource Xft.dpi over 96, or 1
  // when it is not set (or not a positive number).
  double scale_factor = 1.0;

  friend bool operator==(const X11Screen&, const X11Screen&) = default;
};

struct X11WindowOptions {
  // The display to connect to ("" for $DISPLAY).
  std::string display;
};

// Whether `options.display` can be connected to now: connects and lets go.
// The error is the one opening a window there would give.
[[nodiscard]] std::expected<void, UiError> check_x11_display(const X11WindowOptions& options);

class X11WindowAdapter final : public WindowAdapter {
 public:
  // How far one turn of the wheel scrolls.
  static constexpr Length kWheelStep = 40;

  // A window on `options.display`, not yet shown. A display that cannot be
  // opened is a platform error naming it. `loop` and `measurer` must outlive
  // the adapter.
  [[nodiscard]] static std::expected<std::unique_ptr<X11WindowAdapter>, UiError> open(
      EventLoop& loop, const PangoTextMeasurer& measurer, const X11WindowOptions& options = {});
  ~X11WindowAdapter() override;

  // Joins the adapter to the window that owns it: input goes to `window`,
  // frames come from its tree, the title and frame follow its root item.
  // Call once, right after making the window.
  void attach(Window& window);
  [[nodiscard]] Size size() const override;
  void set_size(Size size) override;
  void request_redraw() override;
  void set_mouse_cursor(MouseCursor cursor) override;
  std::expected<void, UiError> show() override;
  std::expected<void, UiError> hide() override;
  [[nodiscard]] bool is_visible() const override;
  void begin_move_drag() override;
  // Draws a frame now (and puts it on the window) rather than at the next
  // turn of the loop, so the snapshot shows every change made so far.
  [[nodiscard]] std::expected<RgbaImage, UiError> take_snapshot() override;
  [[nodiscard]] std::string clipboard_text() const override;
  void set_clipboard_text(std::string text) override;
  std::expected<void, UiError> set_rendering_notifier(RenderingNotifier notifier) override;

  // What a launcher panel asks of the window manager: the screen it is on,
  // where it goes, to float above other windows on every desktop without a
  // taskbar or pager entry, and to be activated. Each refusal is a platform
  // error naming the display.
  [[nodiscard]] X11Screen screen() const;
  // Moves the window's top-left corner to (`x`, `y`), in physical pixels.
  [[nodiscard]] std::expected<void, UiError> move_to(int x, int y);
  // _NET_WM_STATE above, sticky, skip taskbar and skip pager, and
  // _NET_WM_DESKTOP all desktops: written to the window and, for a window
  // manager that already manages it, asked for by client messages.
  [[nodiscard]] std::expected<void, UiError> make_floating_panel();
  // Raises the window and asks the window manager to activate it
  // (_NET_ACTIVE_WINDOW from an application).
  [[nodiscard]] std::expected<void, UiError> activate();

  // Waits until the server has handled every request of this connection and
  // sent what they caused, then handles every event received: after input
  // was sent from another connection and that connection synced, the window
  // has seen all of it.
  void deliver_pending();

  // How many frames have been put on the window so far.
  [[nodiscard]] std::uint64_t frames_drawn() const;
  // The last frame drawn, or null before the first.
  [[nodiscard]] const Image* last_frame() const;
  // The last frame as a PNG at `path`.
  [[nodiscard]] std::expected<void, UiError> capture_png(const std::filesystem::path& path) const;
  // The window's pixels as the server holds them (the window must be shown).
  [[nodiscard]] std::expected<Image, UiError> capture_from_server() const;
  // The attached window's items as JSON (layout_dump.hpp).
  [[nodiscard]] std::string layout_dump() const;

  // The X window, for tests that read its properties from another connection.
  [[nodiscard]] std::uint64_t native_window() const;
  // The display name the connection was opened with.
  [[nodiscard]] const std::string& display_name() const;

 private:
  struct Native;
  struct Connection;
  X11WindowAdapter(EventLoop& loop, std::unique_ptr<Native> native);

  // The connection and windows, for the window-manager requests.
  [[nodiscard]] Connection connection() const;

  void handle_events();
  void draw_frame();

  EventLoop& loop_;
  std::unique_ptr<Native> native_;
};

}  // namespace qv_platform::ui
