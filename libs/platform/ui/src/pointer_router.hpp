#pragma once
// Pointer input of a window: hit testing, hover, presses and clicks, the
// wheel and drags of scrollers, and the cursor.
//
// - Hit testing goes topmost first (tree order backwards), inside the clips,
//   past hidden items. A press goes to the topmost enabled touch area,
//   enabled text input or interactive scroller under the pointer; before it,
//   the topmost enabled focus scope or text input under the pointer takes
//   the focus (reason click) if it takes focus on click (text inputs do).
// - The pressed item keeps the pointer until the pressing button is
//   released: it gets the moves and the other buttons, a touch area stays
//   `pressed`, and a release of the left button inside it is a click. When
//   the window is deactivated the press is cancelled.
// - The hovered touch area is the one a press would reach (during a press,
//   the pressed area while the pointer is over it). Hover is re-checked
//   whenever what it depends on changes, so it follows items that move
//   under a still pointer. The cursor is the pressed or hovered area's.
// - The wheel, and a drag that starts on a scroller, move the topmost
//   interactive scroller under the pointer that has something to scroll.

#include <memory>
#include <optional>

#include "focus_manager.hpp"
#include "qv_platform/ui/item_tree.hpp"
#include "qv_platform/ui/window_adapter.hpp"
#include "recheck.hpp"
#include "text_input_editor.hpp"

namespace qv_platform::ui {

class PointerRouter {
 public:
  PointerRouter(WindowAdapter& adapter, FocusManager& focus, const TextInputEditor& editor)
      : adapter_(adapter), focus_(focus), editor_(editor) {}

  void pointer(const std::shared_ptr<Component>& root, Point position, PointerEvent event);
  void wheel(const std::shared_ptr<Component>& root, Point position, Point delta);
  // The pointer left the window: nothing is hovered (a press keeps going).
  void leave();
  // Ends a press without a click (the window was deactivated).
  void cancel_press();

  // Brings hover and cursor up to date if what they depend on changed.
  void refresh_hover(const std::shared_ptr<Component>& root);

 private:
  struct Press {
    WeakItemRef target;
    PointerButton button;
    Point last;
  };
  struct HoverState {
    std::optional<ItemRef> area;
    MouseCursor cursor = MouseCursor::default_cursor;
  };

  void press(const std::shared_ptr<Component>& root, Point position, PointerEvent event);
  void drag(const std::shared_ptr<Component>& root, const ItemRef& target, Point position);
  void release(const std::shared_ptr<Component>& root, Point position, PointerEvent event);
  [[nodiscard]] HoverState hover_at(const std::shared_ptr<Component>& root) const;
  void apply_hover(const HoverState& state);

  WindowAdapter& adapter_;
  FocusManager& focus_;
  const TextInputEditor& editor_;
  std::optional<Point> position_;
  std::optional<Press> press_;
  WeakItemRef hovered_;
  MouseCursor cursor_ = MouseCursor::default_cursor;
  Recheck hover_check_;
};

}  // namespace qv_platform::ui
