#pragma once
// The activity icon, shown while the agents' activity is known: the
// constellation lit from the bottom with load, pulsing with the activity
// state, and a badge with the number of running agents.

#include <cstdint>

#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_background/tray/activity_state.hpp"
#include "qv_background/tray/icon_canvas.hpp"

namespace qv_background::tray {

struct IconStyle {
  // Where the pulse is, in [0, 1): 0 is full brightness, 0.5 the dimmest.
  double phase = 0;
  // The side of the square icon in pixels.
  std::uint32_t size = 44;
  // Draw in `ink` instead of the state's colour.
  bool monochrome = false;
  Rgba8 ink{0, 0, 0, 255};
  friend bool operator==(const IconStyle&, const IconStyle&) = default;
};

// The dots' brightness follows the load level: the measured rate (the mean
// of the last eight samples of `rate_history` when it holds two or more,
// else `tokens_per_sec`) over the target, clamped to [0, 1]; every dot is
// bright when there is no target or no agent. Ten or more agents read "9+".
[[nodiscard]] IconPixels render_activity_icon(const ActivitySnapshot& snapshot, ActivityState state,
                                              const IconStyle& style);

// The load level above, for the snapshot as it is.
[[nodiscard]] double load_level(const ActivitySnapshot& snapshot);

}  // namespace qv_background::tray
