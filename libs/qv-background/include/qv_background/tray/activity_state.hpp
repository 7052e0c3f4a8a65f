#pragma once
// How hard the agents are working, as the status-bar icon shows it. The
// number of each state indexes the icon's colour, pulse floor and pulse
// period tables.

#include <cstdint>

namespace qv_background::tray {

enum class ActivityState : std::uint8_t {
  JustIdle = 0,     // the last agent stopped less than two minutes ago
  IdleAWhile = 1,   // idle for two to ten minutes
  LongIdle = 2,     // idle for ten minutes or more, or since an unknown time
  Stalled = 3,      // agents run but produce (next to) no tokens
  LowLoad = 4,      // under a quarter of the target rate
  MediumLoad = 5,   // under three quarters of it
  OnTarget = 6,     // up to 125 % of it, or no target at all
  AboveTarget = 7,  // beyond 125 % of it
};

inline constexpr std::size_t kActivityStateCount = 8;

[[nodiscard]] constexpr std::size_t index_of(ActivityState state) {
  return static_cast<std::size_t>(state);
}

}  // namespace qv_background::tray
