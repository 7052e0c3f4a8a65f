#pragma once
// What the drawing tests look at: where an item is placed, and which pixels of
// a frame carry ink.

#include <algorithm>
#include <cstdint>

#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/items.hpp"

namespace qv_platform::ui::testing {

// Places `item` at `bounds` by setting its geometry properties directly.
inline void place(Item& item, Rect bounds) {
  item.x.set(bounds.x);
  item.y.set(bounds.y);
  item.width.set(bounds.width);
  item.height.set(bounds.height);
}

// The inked pixels of a frame and the box around them (empty: count 0).
struct Ink {
  int count = 0;
  int left = 1 << 30;
  int top = 1 << 30;
  int right = -1;
  int bottom = -1;
};

// The pixels of `frame` at least `min_alpha` opaque, within the columns [from, to).
inline Ink ink_of(const Image& frame, std::uint8_t min_alpha, int from = 0, int to = 1 << 30) {
  Ink ink;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = std::max(from, 0); x < std::min(to, frame.width()); ++x) {
      if (frame.pixel(x, y).alpha < min_alpha)
        continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

}  // namespace qv_platform::ui::testing
