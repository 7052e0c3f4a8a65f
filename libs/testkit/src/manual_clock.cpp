#include "qv_testkit/manual_clock.hpp"

namespace qv_testkit {

// A steady origin far from zero, so that code subtracting intervals from
// now() never goes below the clock's epoch.
ManualClock::ManualClock(std::chrono::system_clock::time_point wall)
    : steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(24 * 365)),
      wall_(wall) {}

std::chrono::steady_clock::time_point ManualClock::now() const {
  const std::lock_guard lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  const std::lock_guard lock(mutex_);
  return wall_;
}

// Like a real sleep, a zero or negative duration returns at once.
void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  if (duration > std::chrono::nanoseconds::zero())
    advance(duration);
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  const std::lock_guard lock(mutex_);
  steady_ += duration;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

void ManualClock::set_wall(std::chrono::system_clock::time_point wall) {
  const std::lock_guard lock(mutex_);
  wall_ = wall;
}

}  // namespace qv_testkit
