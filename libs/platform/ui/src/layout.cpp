/*
 * Sizes and places the cells of a box layout, one axis at a time. box_layout_info folds the cells'
 * constraints into one for the box, solve_box_layout divides a given extent among the cells along
 * the box's direction, and place_across sizes a single cell on the other axis. The last two
 * resolve a cell's limits through bounds_of, and solve_box_layout moves spare or missing length
 * with distribute.
 */
#include "qv_platform/ui/layout.hpp"

#include <algorithm>
#include <cmath>

namespace qv_platform::ui {

namespace {

// Sums that stop at kUnbounded instead of overflowing to infinity.
Length saturating_add(Length a, Length b) {
  // Added in double, so two large lengths cannot overflow before the comparison.
  const double sum = static_cast<double>(a) + static_cast<double>(b);
  return sum >= kUnbounded ? kUnbounded : static_cast<Length>(sum);
}

// A cell's bounds over `extent`, percentages applied, minimum ≥ 0 and
// maximum ≥ minimum.
struct Bounds {
  Length low;
  Length high;
};

// The minimum wins over a conflicting maximum. With extent 200, min 10, min_percent 25, max 40 and
// max_percent 100, low is 50 and high is raised from 40 to 50.
Bounds bounds_of(const LayoutInfo& cell, Length extent) {
  const Length low = std::max({cell.min, cell.min_percent * extent / 100, Length{0}});
  const Length high = std::max(std::min(cell.max, cell.max_percent * extent / 100), low);
  return {low, high};
}

constexpr Length kNegligibleRemainder = 1e-4F;

// Moves `amount` (> 0) of length into (growing) or out of (shrinking) the
// cells, in proportion to `weights`, none passing its bound. Answers what
// could not be placed.
Length distribute(std::vector<Length>& sizes, const std::vector<Bounds>& bounds,
                  const std::vector<float>& weights, Length amount, bool growing) {
  std::vector<bool> active(sizes.size());
  const auto room = [&](std::size_t i) {
    return growing ? bounds[i].high - sizes[i] : sizes[i] - bounds[i].low;
  };
  for (std::size_t i = 0; i < sizes.size(); ++i)
    active[i] = weights[i] > 0 && room(i) > 0;
  // Each round fills at least one cell to its bound or places everything,
  // so one round per cell and one more suffice; the epsilon stops rounding
  // noise from starting another.
  for (std::size_t round = 0; amount > kNegligibleRemainder && round <= sizes.size(); ++round) {
    double total_weight = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i)
      total_weight += active[i] ? weights[i] : 0;
    if (total_weight <= 0)
      break;
    // The step is cut to what the tightest active cell can take. With amount 30, weights 1 and 2
    // and rooms 5 and 100, the first round steps by 5 and moves 5 and 10; the second moves the
    // other 15 into the second cell.
    double per_weight = amount / total_weight;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (active[i])
        per_weight = std::min(per_weight, static_cast<double>(room(i)) / weights[i]);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (!active[i])
        continue;
      // Rounding to Length could carry the change slightly past the room, so it is capped again.
      const Length change = std::min(static_cast<Length>(per_weight * weights[i]), room(i));
      sizes[i] += growing ? change : -change;
      amount -= change;
      if (room(i) <= 0 || static_cast<double>(room(i)) / weights[i] <= per_weight)
        active[i] = false;
    }
  }
  return amount > kNegligibleRemainder ? amount : 0;
}

}  // namespace

LayoutInfo LayoutInfo::normalized() const {
  LayoutInfo info = *this;
  info.min = std::max(info.min, Length{0});
  info.min_percent = std::max(info.min_percent, 0.0F);
  info.preferred = std::max(info.preferred, Length{0});
  info.max_percent = std::min(info.max_percent, 100.0F);
  info.stretch = std::min(info.stretch, 1.0F);
  return info;
}

std::vector<CellGeometry> solve_box_layout(const BoxLayout& layout,
                                           std::span<const LayoutInfo> cells, Length extent) {
  const std::size_t count = cells.size();
  if (count == 0)
    return {};
  // count - 1 is unsigned, so the early return for no cells must stay above this. Extent 100 with
  // padding 5 and 5, spacing 10 and two cells leaves 80. The result can be negative, and then the
  // cells shrink.
  const Length available = extent - layout.padding_along.begin - layout.padding_along.end -
                           layout.spacing * static_cast<Length>(count - 1);

  std::vector<Bounds> bounds;
  std::vector<Length> sizes;
  std::vector<float> stretches;
  bounds.reserve(count);
  sizes.reserve(count);
  stretches.reserve(count);
  Length used = 0;
  for (const LayoutInfo& cell : cells) {
    // Percentages are taken of the whole extent, not of what padding and spacing leave.
    bounds.push_back(bounds_of(cell, extent));
    sizes.push_back(std::clamp(cell.preferred, bounds.back().low, bounds.back().high));
    stretches.push_back(std::max(cell.stretch, 0.0F));
    used += sizes.back();
  }

  if (used < available && layout.alignment == LayoutAlignment::stretch) {
    distribute(sizes, bounds, stretches, available - used, /*growing=*/true);
  } else if (used > available) {
    // Cells with a stretch give way first; what they do not yield is then asked of all cells in
    // equal shares. No cell goes below its minimum, so the result may still run past the extent.
    const Length left = distribute(sizes, bounds, stretches, used - available, /*growing=*/false);
    const std::vector<float> equal(count, 1.0F);
    distribute(sizes, bounds, equal, left, /*growing=*/false);
  }

  std::vector<CellGeometry> geometry;
  geometry.reserve(count);
  Length position = layout.padding_along.begin;
  for (const Length size : sizes) {
    geometry.push_back({position, size});
    position += size + layout.spacing;
  }
  return geometry;
}

CellGeometry place_across(const BoxLayout& layout, const LayoutInfo& cell, Length extent) {
  const Bounds bounds = bounds_of(cell, extent);
  const Length room = extent - layout.padding_across.begin - layout.padding_across.end;
  // A room smaller than the cell's minimum still yields the minimum, so the cell may reach into
  // the trailing padding or beyond.
  const Length size = layout.alignment == LayoutAlignment::stretch
                          ? std::clamp(room, bounds.low, bounds.high)
                          : std::clamp(cell.preferred, bounds.low, bounds.high);
  return {layout.padding_across.begin, size};
}

LayoutInfo box_layout_info(const BoxLayout& layout, std::span<const LayoutInfo> cells,
                           Orientation orientation) {
  if (cells.empty())
    return {.max = 0, .min = 0, .preferred = 0};

  if (orientation == layout.direction) {
    const Length extra = layout.padding_along.begin + layout.padding_along.end +
                         layout.spacing * static_cast<Length>(cells.size() - 1);
    LayoutInfo info{.max = extra, .min = extra, .preferred = extra};
    for (const LayoutInfo& cell : cells) {
      info.min += cell.min;
      // std::clamp needs ordered limits, so a max below min is lifted first.
      info.preferred += std::clamp(cell.preferred, cell.min, std::max(cell.max, cell.min));
      info.max = saturating_add(info.max, cell.max);
      info.stretch += cell.stretch;
    }
    info.max = std::max(info.max, info.min);
    return info;
  }

  // Across the direction the box must suit every cell at once, so the largest min and the smallest
  // max win. Cells of 10 to 50 and 30 to 40 with padding 4 and 4 give 38 to 48.
  LayoutInfo info{.max = kUnbounded,
                  .max_percent = cells.front().max_percent,
                  .min = 0,
                  .min_percent = cells.front().min_percent,
                  .preferred = 0,
                  .stretch = cells.front().stretch};
  for (const LayoutInfo& cell : cells) {
    info.min = std::max(info.min, cell.min);
    info.max = std::min(info.max, cell.max);
    info.preferred = std::max(info.preferred, cell.preferred);
    info.min_percent = std::max(info.min_percent, cell.min_percent);
    info.max_percent = std::min(info.max_percent, cell.max_percent);
    info.stretch = std::min(info.stretch, cell.stretch);
  }
  // Ranges that do not meet leave max below min; min wins, which also keeps the limits of the next
  // clamp in order.
  info.max = std::max(info.max, info.min);
  info.preferred = std::clamp(info.preferred, info.min, info.max);
  const Length padding = layout.padding_across.begin + layout.padding_across.end;
  info.min += padding;
  info.preferred += padding;
  info.max = saturating_add(info.max, padding);
  return info;
}

}  // namespace qv_platform::ui
