#pragma once
// What every keyboard-reachable button of the window shares: a click, Return
// or Space while it has the focus, and the accessibility default action all
// raise `clicked`; a click never takes the focus from where it is; an accent
// ring shows only while the focus came from Tab navigation.
//
//   struct Segment : FocusableControl { ... };
//   segment.wire({face, touch, focus, ring_clip, focus_ring}, 7, globals);
//   segment.clicked.set_handler([&] { mode_selected.call("coding"); });

#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_platform/ui/callback.hpp"
#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

// The items of a control that the shared behaviour drives.
struct ControlItems {
  ui::Item& body;  // the touch area, focus scope and ring fill it
  ui::TouchAreaItem& touch;
  ui::FocusScopeItem& focus;
  ui::ClipItem& ring_clip;  // a zero-sized clip that hides the ring unless shown
  ui::BorderedRectangleItem& ring;
};

class FocusableControl {
 public:
  FocusableControl() = default;
  FocusableControl(const FocusableControl&) = delete;
  FocusableControl& operator=(const FocusableControl&) = delete;

  // Raised by a click, by Return or Space while focused, and by the
  // accessibility default action.
  ui::Callback<void()> clicked;
  // Whether the last focus gain came by Tab navigation (either way). Set on
  // every gain, never cleared on loss: it only counts with the focus.
  ui::Property<bool> keyboard_focus;

  // Whether the ring is drawn now: focused, and by Tab.
  [[nodiscard]] bool ring_visible(const ui::FocusScopeItem& focus) const {
    return focus.has_focus.get() && keyboard_focus.get();
  }

  // Installs the shared behaviour on `items`, whose ring has corners of
  // `radius` and the accent colour of `globals`. Once; the items belong to
  // the same record as this control, so the handlers may hold it.
  void wire(const ControlItems& items, ui::Length radius, const GlobalsAccess& globals);
};

}  // namespace qv_background::generated_LauncherWindow
