#pragma once
// Deadlines on the monotonic clock for waits that take a time limit.
//
//   const auto deadline = qv_base::deadline_after(15s);
//   condition.wait_until(lock, deadline, ...);
//
// A limit too large to add to the current time saturates to
// time_point::max(), which the waits of this code base read as "no limit".

#include <chrono>

namespace qv_base {

[[nodiscard]] inline std::chrono::steady_clock::time_point deadline_after(
    std::chrono::nanoseconds limit,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) noexcept {
  using TimePoint = std::chrono::steady_clock::time_point;
  if (limit > std::chrono::duration_cast<std::chrono::nanoseconds>(TimePoint::max() - now))
    return TimePoint::max();
  return now + std::chrono::duration_cast<TimePoint::duration>(limit);
}

}  // namespace qv_base
