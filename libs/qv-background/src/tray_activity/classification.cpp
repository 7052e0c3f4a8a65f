#include "qv_background/tray_activity/classification.hpp"

#include <algorithm>
#include <array>

namespace qv_background::tray_activity {
namespace {

using std::chrono::milliseconds;

// Rates below this many tokens a second count as none.
constexpr double kStalledBelow = 1;

enum class Bound : std::uint8_t { Below, UpTo };
struct LoadTier {
  double ratio;
  Bound bound;
  ActivityState state;
};
// The ratio of rate to target, tried in order; beyond the last: above target.
constexpr LoadTier kLoadTiers[] = {
    {0.25, Bound::Below, ActivityState::LowLoad},
    {0.75, Bound::Below, ActivityState::MediumLoad},
    {1.25, Bound::UpTo, ActivityState::OnTarget},
};

struct IdleTier {
  milliseconds below;
  ActivityState state;
};
// Idle time, tried in order; beyond the last: long idle.
constexpr IdleTier kIdleTiers[] = {
    {milliseconds(120'000), ActivityState::JustIdle},
    {milliseconds(600'000), ActivityState::IdleAWhile},
};

constexpr std::array<std::optional<milliseconds>, tray::kActivityStateCount> kPulsePeriods{
    milliseconds(1500),  // just idle
    milliseconds(2500),  // idle a while
    std::nullopt,        // long idle
    milliseconds(1300),  // stalled
    milliseconds(1700),  // low load
    milliseconds(2200),  // medium load
    std::nullopt,        // on target
    milliseconds(3500),  // above target
};

ActivityState classify_load(const ActivitySnapshot& snapshot) {
  if (snapshot.tokens_per_sec < kStalledBelow)
    return ActivityState::Stalled;
  if (snapshot.target_tokens_per_sec <= 0)
    return ActivityState::OnTarget;
  const double ratio = snapshot.tokens_per_sec / snapshot.target_tokens_per_sec;
  for (const LoadTier& tier : kLoadTiers) {
    if (tier.bound == Bound::Below ? ratio < tier.ratio : ratio <= tier.ratio)
      return tier.state;
  }
  return ActivityState::AboveTarget;
}

ActivityState classify_idle(std::optional<milliseconds> idle) {
  if (!idle)
    return ActivityState::LongIdle;
  for (const IdleTier& tier : kIdleTiers) {
    if (*idle < tier.below)
      return tier.state;
  }
  return ActivityState::LongIdle;
}

}  // namespace

ActivityState classify_activity(const ActivitySnapshot& snapshot, std::uint64_t now_ms) {
  if (snapshot.active_agents > 0)
    return classify_load(snapshot);
  return classify_idle(idle_time(snapshot, now_ms));
}

std::optional<milliseconds> idle_time(const ActivitySnapshot& snapshot, std::uint64_t now_ms) {
  if (!snapshot.idle_since_ms)
    return std::nullopt;
  const std::uint64_t since = *snapshot.idle_since_ms;
  return milliseconds(now_ms > since ? static_cast<milliseconds::rep>(now_ms - since) : 0);
}

std::optional<milliseconds> until_next_idle_boundary(milliseconds idle) {
  for (const IdleTier& tier : kIdleTiers) {
    if (idle < tier.below)
      return tier.below - idle;
  }
  return std::nullopt;
}

std::optional<milliseconds> pulse_period(ActivityState state) {
  return kPulsePeriods[tray::index_of(state)];
}

}  // namespace qv_background::tray_activity
