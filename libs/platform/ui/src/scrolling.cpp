/*
 * Keeps a scroller's offsets within what its sizes allow and writes them to its viewport
 * properties, one axis at a time.
 */
#include "scrolling.hpp"

#include <algorithm>

namespace qv_platform::ui {

namespace {

// With content 500 and visible 200 the range is [−300, 0]: −350 becomes −300 and 20 becomes 0.
// When the content fits, min makes the lower end 0, which also keeps the bounds in the order
// std::clamp requires.
Length clamp_offset(Length wanted, Length content, Length visible) {
  const Length lowest = std::min(Length{0}, visible - content);
  return std::clamp(wanted, lowest, Length{0});
}

}  // namespace

Point clamp_scroll_offset(const ScrollerItem& scroller, Point wanted) {
  return {clamp_offset(wanted.x, scroller.viewport_width.get(), scroller.width.get()),
          clamp_offset(wanted.y, scroller.viewport_height.get(), scroller.height.get())};
}

bool can_scroll(const ScrollerItem& scroller) {
  return scroller.viewport_width.get() > scroller.width.get() ||
         scroller.viewport_height.get() > scroller.height.get();
}

void scroll_to(ScrollerItem& scroller, Point offset) {
  const Point held = clamp_scroll_offset(scroller, offset);
  // Only a real move is written: a write replaces a binding the offset has.
  if (held.x != scroller.viewport_x.get())
    scroller.viewport_x.set(held.x);
  if (held.y != scroller.viewport_y.get())
    scroller.viewport_y.set(held.y);
}

void scroll_by(ScrollerItem& scroller, Point delta) {
  scroll_to(scroller, {scroller.viewport_x.get() + delta.x, scroller.viewport_y.get() + delta.y});
}

}  // namespace qv_platform::ui
