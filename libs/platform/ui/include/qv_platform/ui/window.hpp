#pragma once
// A window: the root component shown through a window adapter, with one
// focused item, key and pointer routing, accessibility and the work each
// batch of events ends with.
//
//   const auto loop = EventLoop::create(clock).value();
//   auto root = std::make_shared<Launcher>();
//   Window window(*loop, root, std::make_unique<HeadlessWindowAdapter>(), measurer);
//   window.set_focus(*root, root->prompt);
//   window.inject_text("fix the build");
//   window.inject_key({std::string(key_text::kReturn), {}});
//
// Focus: one focused item, a focus scope or a text input; it has focus
// (has_focus, and focus_gained / focus_lost with the reason for scopes)
// while the window is active. Tab and Shift+Tab that nobody accepted move
// along the Tab chain: the enabled focus scopes that take Tab focus and the
// enabled text inputs, not hidden, in tree order, wrapping at the ends.
//
// Keys go to the focused item's key handler, then to its own handling (the
// text input edits), then to the enclosing enabled focus scopes outwards;
// the first to accept one stops it.
//
// Pointer: hit testing goes topmost first, inside the clips, past hidden
// items. A press goes to the topmost enabled touch area, enabled text input
// or interactive scroller under the pointer; first, the topmost enabled
// focus scope or text input there takes the focus (reason click) if it takes
// focus on click. The pressed item keeps the pointer until the button is
// released; a left release inside the touch area is a click; deactivating
// the window cancels the press. The hovered area is the one a press would
// reach, and its cursor is the window's. A drag that starts on a scroller,
// and the wheel, scroll it.
//
// The inject_* calls are the window's input: the platform window delivers
// its events through them, and tests drive the window with them. After each
// one, and after each batch of the event loop, the window settles: change
// watchers run, the focused text input reports a moved caret through
// cursor_position_changed, scroller offsets are held within range, the root
// item's size goes to the adapter, hover and cursor follow what moved, and a
// redraw is requested once what the last frame drew has changed.
//
// Every call must come from the loop's UI thread; a call from another thread
// stops the process with a message naming the call.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_platform/ui/accessibility.hpp"
#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/item_tree.hpp"
#include "qv_platform/ui/text_measurer.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_platform::ui {

// One accessible item as assistive technologies see it.
struct AccessibleNode {
  WeakItemRef item;
  AccessibleState state;
  Rect bounds;  // window coordinates
};

class Window {
 public:
  // `loop` and `measurer` must outlive the window.
  Window(EventLoop& loop, std::shared_ptr<Component> root, std::unique_ptr<WindowAdapter> adapter,
         const TextMeasurer& measurer);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] const std::shared_ptr<Component>& root() const;
  [[nodiscard]] WindowAdapter& adapter();
  // The loop the window belongs to, for timers of its own.
  [[nodiscard]] EventLoop& loop() const { return loop_; }
  // The platform's colour scheme for this window; bindings that read it
  // follow its changes.
  [[nodiscard]] ColorScheme color_scheme() const;

  // Settles the window (so the adapter knows its size) and shows it; the
  // adapter's refusal is the error.
  std::expected<void, UiError> show();
  std::expected<void, UiError> hide();

  // Gives `item`, one of `holder`'s items, the keyboard focus (reason
  // programmatic). False when it cannot take it: not a focus scope or text
  // input of `holder`, or disabled.
  bool set_focus(Component& holder, Item& item);
  void clear_focus();
  [[nodiscard]] std::optional<ItemRef> focused_item() const;

  void inject_key(const KeyEvent& event);
  // Text as an input method commits it: one key event without modifiers.
  void inject_text(std::string_view text);
  void inject_pointer(Point position, PointerEvent event);
  // A wheel turn over `position`; `delta` is how far the content moves
  // (positive y moves it down, towards its start).
  void inject_wheel(Point position, Point delta);
  // The pointer left the window.
  void inject_pointer_exit();
  // The window became the active window, or stopped being it: focus comes
  // and goes with the reason window_activation, and a press is cancelled.
  void set_window_active(bool active);

  // The accessible items that are not hidden, in tree order.
  [[nodiscard]] std::vector<AccessibleNode> accessibility_snapshot();
  // Runs `node`'s default action; false when it has none or is gone.
  bool invoke_default_action(const AccessibleNode& node);

  // Runs `paint` (the renderer drawing a frame) and requests the next
  // redraw once something it read changes.
  void draw_frame(const std::function<void()>& paint);

 private:
  struct Parts;

  void settle();
  void deliver_key(const KeyEvent& event);

  EventLoop& loop_;
  std::shared_ptr<Component> root_;
  std::unique_ptr<WindowAdapter> adapter_;
  std::unique_ptr<Parts> parts_;
  LoopRegistration batch_hook_;
};

}  // namespace qv_platform::ui
