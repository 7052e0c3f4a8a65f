#pragma once
// The status-bar icon's tooltip while activity is known, for example
// "Quorvel — 2 active · 1.5k tok/s · 75% of target · across 3 machines".

#include <string>

#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_background/tray/activity_state.hpp"

namespace qv_background::tray_activity {

// The idle texts for the idle states, "stalled (no token activity)" for a
// stall, else the rate with the share of the target when there is one;
// always followed by the fleet suffix.
[[nodiscard]] std::string format_tooltip(const tray::ActivitySnapshot& snapshot,
                                         tray::ActivityState state);

// " · across N machines" ("1 machine") for fleet figures, then " · showing
// this machine only (fleet reporting unavailable)" when degraded; else "".
[[nodiscard]] std::string fleet_suffix(const tray::ActivitySnapshot& snapshot);

// "0" below 1; the whole number below 1000 (999.6 gives "1000"); else
// thousands with one decimal, a ".0" dropped: "1.5k", "2k", "12.3k".
[[nodiscard]] std::string format_rate(double tokens_per_sec);

}  // namespace qv_background::tray_activity
