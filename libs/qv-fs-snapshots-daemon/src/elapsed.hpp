#pragma once
// Whole milliseconds since a monotonic start, as the daemon's events report
// `duration_ms`: 0 when the clock reads earlier than the start.

#include <chrono>
#include <cstdint>

namespace qv_fs_snapshots_daemon {

[[nodiscard]] inline std::uint64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace qv_fs_snapshots_daemon
