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
  // Never destroyed: detached workers (an always-on listener backing off,
  // say) may still ask it the time while the process runs its exit
  // handlers, and a destroyed clock would end them with "pure virtual
  // method called".
  static SystemClock& clock = *new SystemClock;
  return clock;
}

}  // namespace qv_base
