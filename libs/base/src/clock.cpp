#include "qv_base/clock.hpp"

#include <thread>

namespace qv_base {

std::chrono::steady_clock::time_point SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

Clock& system_clock() noexcept {
  static SystemClock clock;
  return clock;
}

}  // namespace qv_base
