#pragma once
// The window's keyboard focus: one focused item (a focus scope or a text
// input), kept while the window is inactive, and the Tab chain.
//
// An item has focus while it is the focused item and the window is active;
// its has_focus follows, and a focus scope hears of each change through
// focus_gained and focus_lost with the reason. Deactivating the window takes
// the focus away with the reason window_activation and activating gives it
// back; moves made meanwhile are silent until then.

#include <optional>
#include <vector>

#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/item_tree.hpp"

namespace qv_platform::ui {

class FocusManager {
 public:
  // The focused item, while its instance exists.
  [[nodiscard]] std::optional<ItemRef> focused() const { return focused_.lock(); }

  // Makes `target` the focused item (nothing: no focused item). Refuses,
  // with false, an item that takes no focus: one of another kind, or
  // disabled.
  bool focus(const std::optional<ItemRef>& target, FocusReason reason);

  void set_window_active(bool active);

  // Moves the focus to the next (or previous) item of the Tab chain in
  // `placed`, wrapping at the ends. The chain: enabled focus scopes that
  // take Tab focus and enabled text inputs, not hidden, in tree order.
  void navigate(const std::vector<PlacedItem>& placed, bool forward);

 private:
  WeakItemRef focused_;
  bool active_ = true;
  // Counts moves, so a move can tell that a handler it ran moved on.
  unsigned moves_ = 0;
};

// Whether `item` can take the focus now.
[[nodiscard]] bool takes_focus(Item& item);

}  // namespace qv_platform::ui
