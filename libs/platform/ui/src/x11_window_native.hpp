#pragma once
// The X resources behind one X11 window adapter, shared by the files that
// create the window, draw into it and read its events.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "x11_display.hpp"

namespace qv_platform::ui {

struct X11WindowAdapter::Native {
  // The atoms the window uses, interned in one round trip.
  enum AtomIndex : std::size_t {
    wm_protocols,
    wm_delete_window,
    net_wm_name,
    utf8_string,
    net_wm_state,
    net_wm_state_above,
    motif_wm_hints,
    qv_color_scheme,
    net_wm_moveresize,
    atom_count,
  };

  static constexpr std::array<const char*, atom_count> kAtomNames = {
      "WM_PROTOCOLS",    "WM_DELETE_WINDOW", "_NET_WM_NAME",
      "UTF8_STRING",     "_NET_WM_STATE",    "_NET_WM_STATE_ABOVE",
      "_MOTIF_WM_HINTS", "_QV_COLOR_SCHEME", "_NET_WM_MOVERESIZE",
  };

  explicit Native(const PangoTextMeasurer& measurer) : renderer(measurer) {}

  ~Native();

  [[nodiscard]] Display* dpy() const { return display.get(); }
  void set_title(const std::string& title) const;
  void set_frameless(bool frameless) const;
  // A fixed size: the window manager offers no resizing.
  void set_fixed_size(int width, int height) const;
  // The scheme the desktop announces on the root window.
  [[nodiscard]] ColorScheme read_color_scheme() const;
  // Puts a frame on screen, flattened over black without a 32-bit visual.
  void put(const Image& image) const;
  void take_focus() const;

  std::string display_name;
  std::unique_ptr<Display, DisplayClose> display;
  ::Window root = None;
  ::Window window = None;
  Visual* visual = nullptr;
  int depth = 24;
  bool argb = false;
  Colormap colormap = None;
  GC gc = nullptr;
  XIM im = nullptr;
  XIC ic = nullptr;
  Cursor hand_cursor = None;
  std::array<Atom, atom_count> atoms{};

  Renderer renderer;
  Size size{1, 1};
  bool visible = false;
  bool focused = false;
  std::string clipboard;
  std::optional<Image> frame;
  // The button press being delivered, which a move drag starts from.
  std::optional<XButtonEvent> press_in_delivery;
  Window* owner = nullptr;
  bool frame_pending = false;
  std::uint64_t frames_put = 0;
  RenderingNotifier rendering_notifier;
  LoopRegistration watch;
  LoopRegistration batch_hook;
  LoopRegistration frame_timer;
  std::unique_ptr<ChangeWatcher<std::string>> title_watch;
  std::unique_ptr<ChangeWatcher<bool>> frame_watch;
};

}  // namespace qv_platform::ui
