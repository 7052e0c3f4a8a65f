#pragma once
// How the status bar reads an activity snapshot: which of the eight activity
// states it is in, and how fast each state pulses.
//
//   agents running, < 1 tok/s         → Stalled
//   agents running, no target         → OnTarget
//   rate / target < 0.25, < 0.75      → LowLoad, MediumLoad
//   rate / target ≤ 1.25, beyond      → OnTarget, AboveTarget
//   no agents, idle < 2 min, < 10 min → JustIdle, IdleAWhile
//   no agents, longer or since when?  → LongIdle

#include <chrono>
#include <cstdint>
#include <optional>

#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_background/tray/activity_state.hpp"

namespace qv_background::tray_activity {

using tray::ActivitySnapshot;
using tray::ActivityState;

// The state of `snapshot` at wall-clock `now_ms` (milliseconds since the
// Unix epoch); the first row of the table above that fits.
[[nodiscard]] ActivityState classify_activity(const ActivitySnapshot& snapshot,
                                              std::uint64_t now_ms);

// How long the agents have been idle at `now_ms`: 0 when `idle_since_ms`
// lies in the future, nothing when it is unknown.
[[nodiscard]] std::optional<std::chrono::milliseconds> idle_time(const ActivitySnapshot& snapshot,
                                                                 std::uint64_t now_ms);

// When the idle state next moves on for agents idle for `idle`: at two and
// at ten minutes; nothing past ten minutes.
[[nodiscard]] std::optional<std::chrono::milliseconds> until_next_idle_boundary(
    std::chrono::milliseconds idle);

// One pulse of `state`'s icon; nothing for the still states (long idle and
// on target).
[[nodiscard]] std::optional<std::chrono::milliseconds> pulse_period(ActivityState state);

}  // namespace qv_background::tray_activity
