#pragma once
// A clock that moves only when the test says so. `sleep_for` advances it
// instead of blocking, so code that waits runs instantly and deterministically.
// Safe to use from several threads.

#include <chrono>
#include <mutex>

#include "qv_base/clock.hpp"

namespace qv_testkit {

class ManualClock final : public qv_base::Clock {
 public:
  // Starts at an arbitrary steady time and at `wall` calendar time
  // (default: 2024-01-01T00:00:00Z).
  explicit ManualClock(std::chrono::system_clock::time_point wall = std::chrono::sys_days{
                           std::chrono::year{2024} / 1 / 1});

  [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
  // Advances both clocks by `duration` and returns at once.
  void sleep_for(std::chrono::nanoseconds duration) override;

  // Advances both clocks.
  void advance(std::chrono::nanoseconds duration);
  // Sets the calendar time only (a clock change); monotonic time is unaffected.
  void set_wall(std::chrono::system_clock::time_point wall);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::system_clock::time_point wall_;
};

}  // namespace qv_testkit
