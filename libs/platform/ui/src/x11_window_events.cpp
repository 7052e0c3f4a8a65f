// The X11 window's event pump: X events become the window's key, pointer,
// focus and close events.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "qv_platform/ui/x11_window_adapter.hpp"
#include "x11_keys.hpp"
#include "x11_window_native.hpp"

namespace qv_platform::ui {

namespace {

// A key press as the window's key event. A key held with Control is looked
// up without it, so that Control+A is "a" with control rather than "\x01".
void deliver_key(Window& owner, XIC ic, const XKeyEvent& event) {
  XKeyEvent lookup = event;
  // Only the copy loses Control; the modifiers reported at the end come from the untouched event.
  lookup.state &= ~static_cast<unsigned>(ControlMask);
  KeySym keysym = NoSymbol;
  Status status = XLookupNone;
  std::string text(64, '\0');
  int length = 0;
  if (ic != nullptr) {
    length = Xutf8LookupString(ic, &lookup, text.data(), static_cast<int>(text.size()), &keysym,
                               &status);
    // On overflow nothing usable is written and the returned length is the size needed. A text of
    // 100 bytes fails with the first 64, then fits after the resize.
    if (status == XBufferOverflow) {
      text.resize(static_cast<std::size_t>(length));
      length = Xutf8LookupString(ic, &lookup, text.data(), static_cast<int>(text.size()), &keysym,
                                 &status);
    }
  } else {
    length = XLookupString(&lookup, text.data(), static_cast<int>(text.size()), &keysym, nullptr);
    // XLookupString() reports no status, so one is derived from the length to let the test below
    // serve both branches.
    status = length > 0 ? XLookupBoth : XLookupKeySym;
  }
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  // The table is asked before the text is looked at: X gives Return a control character and the
  // arrows no text, yet both must arrive as their fixed text.
  if (const std::optional<std::string_view> special = detail::special_key_text(keysym))
    text = *special;
  else if (text.empty() || (status != XLookupChars && status != XLookupBoth))
    return;  // a modifier key alone, or a key without a character
  owner.inject_key({std::move(text), detail::modifiers_of_state(event.state)});
}

}  // namespace

void X11WindowAdapter::handle_events() {
  Native& native = *native_;
  Display* dpy = native.dpy();
  // XPending() also flushes the output buffer and reads what the socket holds, so the loop ends
  // only when no event is left, including those caused by the handlers.
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    // The input method sees each event first, and one that it consumes must not be handled again.
    if (XFilterEvent(&event, None) != 0)
      continue;
    // Handled before the check of the window below, because this event goes to all clients and
    // belongs to no window. Without the refresh, keys would be looked up in the old layout.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type == PropertyNotify) {
      // These events carry the root window, so they too must be handled before the check that
      // drops other windows' events.
      if (event.xproperty.window == native.root &&
          event.xproperty.atom == native.atoms[Native::qv_color_scheme])
        report_color_scheme(native.read_color_scheme());
      continue;
    }
    if (event.xany.window != native.window)
      continue;
    Window* owner = native.owner;
    switch (event.type) {
      case Expose:
        // One exposure can arrive as several events, with `count` telling how many follow. The
        // whole stored frame is put once, at the last, without rendering again.
        if (event.xexpose.count == 0 && native.frame)
          native.put(*native.frame);
        break;
      // The focus is taken only now because X refuses it to a window that is not yet viewable.
      case MapNotify:
        // Shown means brought forward to take the keyboard, as a launcher is.
        if (native.visible)
          native.take_focus();
        break;
      case ClientMessage:
        // Both values are checked, since other protocols arrive under the same message type.
        if (static_cast<Atom>(event.xclient.message_type) == native.atoms[Native::wm_protocols] &&
            static_cast<Atom>(event.xclient.data.l[0]) == native.atoms[Native::wm_delete_window])
          handle_close_request();
        break;
      case FocusIn:
      case FocusOut: {
        const XFocusChangeEvent& focus = event.xfocus;
        // Focus that only follows the pointer, and grabs, are no activation.
        if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab ||
            focus.detail == NotifyPointer || focus.detail == NotifyPointerRoot ||
            focus.detail == NotifyDetailNone)
          break;
        const bool in = event.type == FocusIn;
        // A repeated event changes nothing, so the owner hears of real changes only.
        if (native.focused == in)
          break;
        native.focused = in;
        if (native.ic != nullptr)
          in ? XSetICFocus(native.ic) : XUnsetICFocus(native.ic);
        if (owner != nullptr)
          owner->set_window_active(in);
        break;
      }
      case KeyPress:
        if (owner != nullptr)
          deliver_key(*owner, native.ic, event.xkey);
        break;
      case ButtonPress:
      case ButtonRelease: {
        const XButtonEvent& button = event.xbutton;
        const Point at{static_cast<Length>(button.x), static_cast<Length>(button.y)};
        if (event.type == ButtonPress && !native.focused)
          native.take_focus();
        if (owner == nullptr)
          break;
        if (const std::optional<Point> delta =
                detail::wheel_delta(button.button, X11WindowAdapter::kWheelStep)) {
          // Each notch of the wheel sends a press and a release; counting both would scroll twice
          // as far.
          if (event.type == ButtonPress)
            owner->inject_wheel(at, *delta);
          break;
        }
        // Kept just for the call below, so that a handler can start begin_move_drag() from this
        // press, and cleared right after it.
        if (event.type == ButtonPress)
          native.press_in_delivery = button;
        owner->inject_pointer(
            at, {detail::pointer_button(button.button),
                 event.type == ButtonPress ? PointerEventKind::down : PointerEventKind::up});
        native.press_in_delivery.reset();
        break;
      }
      // A motion event names no button, so `left` merely fills the field, whatever is held.
      case MotionNotify:
        if (owner != nullptr)
          owner->inject_pointer(
              {static_cast<Length>(event.xmotion.x), static_cast<Length>(event.xmotion.y)},
              {PointerButton::left, PointerEventKind::move});
        break;
      case LeaveNotify:
        // A grab starting or ending also sends LeaveNotify, though the pointer has not moved out;
        // only the normal mode counts as an exit.
        if (owner != nullptr && event.xcrossing.mode == NotifyNormal)
          owner->inject_pointer_exit();
        break;
      default:
        break;
    }
  }
}

}  // namespace qv_platform::ui
