#pragma once
// Box layout: cells in a row or a column, each with its size constraints,
// solved over an extent into positions and sizes.
//
//   const BoxLayout toolbar{.direction = Orientation::horizontal, .spacing = 4,
//                           .padding_along = {12, 12}};
//   const auto cells = solve_box_layout(toolbar, infos, 640);   // (position, size) per cell
//   const LayoutInfo reported = box_layout_info(toolbar, infos, Orientation::horizontal);
//
// Solving (along the direction):
// 1. Each cell starts at its preferred size held between its minimum and
//    maximum; minimum and maximum percentages are of the extent.
// 2. Room to spare, with alignment stretch: cells grow in proportion to their
//    stretch, up to their maximums; what no cell takes is left at the end.
//    With alignment start nothing grows.
// 3. Too little room: cells with stretch shrink first, in proportion to it,
//    down to their minimums; then all others, equally, down to theirs. When
//    even the minimums do not fit, the cells keep them and overflow at the
//    end; no size is ever negative.
// 4. Cells follow each other from the leading padding, `spacing` apart.

#include <span>
#include <vector>

#include "qv_platform/ui/geometry.hpp"

namespace qv_platform::ui {

// The size constraints of a cell along one direction.
struct LayoutInfo {
  Length max = kUnbounded;
  float max_percent = 100;
  Length min = 0;
  float min_percent = 0;
  Length preferred = 0;
  float stretch = 0;

  // Exactly `size`: minimum, preferred and maximum all `size`.
  [[nodiscard]] static LayoutInfo fixed(Length size) {
    return {.max = size, .min = size, .preferred = size};
  }
  // The usual clean-up of constraints a cell brings: minimum, minimum
  // percentage and preferred at least 0, maximum percentage at most 100,
  // stretch at most 1.
  [[nodiscard]] LayoutInfo normalized() const;

  friend bool operator==(const LayoutInfo&, const LayoutInfo&) = default;
};

enum class Orientation { horizontal, vertical };
enum class LayoutAlignment { stretch, start };

struct Padding {
  Length begin = 0;  // left or top
  Length end = 0;    // right or bottom
  friend bool operator==(const Padding&, const Padding&) = default;
};

struct BoxLayout {
  Orientation direction = Orientation::horizontal;
  Length spacing = 0;
  Padding padding_along{};
  Padding padding_across{};
  LayoutAlignment alignment = LayoutAlignment::stretch;
};

struct CellGeometry {
  Length position = 0;
  Length size = 0;
  friend bool operator==(const CellGeometry&, const CellGeometry&) = default;
};

// Positions and sizes along the direction for `cells` (their constraints
// along it) over `extent`, paddings included.
[[nodiscard]] std::vector<CellGeometry> solve_box_layout(const BoxLayout& layout,
                                                         std::span<const LayoutInfo> cells,
                                                         Length extent);

// Where one cell goes across the direction: inside the paddings across, as
// large as the room there allows within its own minimum and maximum.
[[nodiscard]] CellGeometry place_across(const BoxLayout& layout, const LayoutInfo& cell,
                                        Length extent);

// The constraints the layout reports to its holder along `orientation`, from
// its cells' constraints along the same orientation.
// - Along the direction (g = cells − 1 gaps, paddings along added): minimum
//   = Σ minimums; preferred = Σ preferred sizes, each held within its cell's
//   bounds; maximum = Σ maximums, never below the minimum; stretch = Σ.
// - Across: minimum = the largest minimum; maximum = the smallest maximum,
//   raised to the minimum; preferred = the largest preferred, held between
//   them; minimum percentage the largest, maximum percentage and stretch the
//   smallest; paddings across added to minimum, preferred and maximum.
// - No cells: minimum, preferred and maximum 0, paddings not counted.
[[nodiscard]] LayoutInfo box_layout_info(const BoxLayout& layout, std::span<const LayoutInfo> cells,
                                         Orientation orientation);

}  // namespace qv_platform::ui
