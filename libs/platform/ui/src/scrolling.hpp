#pragma once
// The offsets of a scroller: its viewport (viewport_width × viewport_height,
// the content) is shown at (viewport_x, viewport_y) inside its bounds, each
// offset within [−(content − visible), 0], 0 when the content fits.

#include <memory>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/geometry.hpp"
#include "qv_platform/ui/items.hpp"

namespace qv_platform::ui {

// The nearest offsets to `wanted` that the scroller's sizes allow.
[[nodiscard]] Point clamp_scroll_offset(const ScrollerItem& scroller, Point wanted);

// Whether the content is larger than the scroller along x or y.
[[nodiscard]] bool can_scroll(const ScrollerItem& scroller);

// Shows the content at `offset`, held within range.
void scroll_to(ScrollerItem& scroller, Point offset);
// Moves the content by `delta`, held within range.
void scroll_by(ScrollerItem& scroller, Point delta);

}  // namespace qv_platform::ui
