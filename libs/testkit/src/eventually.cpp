#include "qv_testkit/eventually.hpp"

#include <thread>

namespace qv_testkit {

bool eventually(const std::function<bool()>& condition, std::chrono::nanoseconds limit) {
  constexpr auto kInterval = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kInterval);
  }
  return true;
}

}  // namespace qv_testkit
