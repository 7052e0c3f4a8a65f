#pragma once
// How the component files place an item over another and size an empty
// cell, shared so that every component does it alike.

#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/layout.hpp"

namespace qv_background::generated_LauncherWindow {

namespace ui = qv_platform::ui;

// Puts `item` over the whole of `body`, following its size; `body` must
// live as long as `item`'s bindings (both belong to one component).
inline void fill(ui::Item& item, const ui::Item& body) {
  item.x.set(0);
  item.y.set(0);
  item.width.set_binding([&body] { return body.width.get(); });
  item.height.set_binding([&body] { return body.height.get(); });
}

// A cell that brings no constraint of its own: no minimum, no maximum,
// preferred 0, stretch 1. An icon declares no intrinsic size, so a cell
// holding one is this across its row.
inline constexpr ui::LayoutInfo kUnconstrainedCell{.stretch = 1};

// An empty cell of exactly `size` along a box layout: the layout's
// normalisation gives such a cell stretch 1, which its maximum makes moot.
[[nodiscard]] inline ui::LayoutInfo fixed_cell(ui::Length size) {
  ui::LayoutInfo cell = ui::LayoutInfo::fixed(size);
  cell.stretch = 1;
  return cell;
}

}  // namespace qv_background::generated_LauncherWindow
