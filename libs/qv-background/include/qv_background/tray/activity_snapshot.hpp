#pragma once
// The agents' token activity as the status bar shows it, filled from the
// daemon's activity feed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv_background::tray {

// One machine of the fleet.
struct ExecutorActivity {
  std::string device_name;
  double tokens_per_sec = 0.0;
  std::uint32_t active_agents = 0;
  bool online = false;
  friend bool operator==(const ExecutorActivity&, const ExecutorActivity&) = default;
};

struct ActivitySnapshot {
  // Wall-clock milliseconds since the Unix epoch at which the last agent stopped.
  std::optional<std::uint64_t> idle_since_ms = std::nullopt;
  // Recent tokens-per-second samples, oldest first.
  std::vector<double> rate_history = {};
  std::vector<ExecutorActivity> executors = {};
  double tokens_per_sec = 0.0;
  // The rate regarded as full load; 0 or less means no target.
  double target_tokens_per_sec = 0.0;
  std::uint32_t active_agents = 0;
  // The figures cover the whole fleet of machines.
  bool fleet = false;
  // Fleet reporting is unavailable: the figures cover this machine only.
  bool degraded = false;
  friend bool operator==(const ActivitySnapshot&, const ActivitySnapshot&) = default;
};

}  // namespace qv_background::tray
