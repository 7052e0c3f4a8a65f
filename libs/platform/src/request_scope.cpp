/*
 * Numbers request scopes from 1 across the process and keeps the current number per thread; 0
 * means no scope. Nested scopes must end in reverse order.
 */
#include "qv_platform/request_scope.hpp"

#include <atomic>

namespace qv_platform {
namespace {

std::atomic<std::uint64_t> last_serial{0};
thread_local std::uint64_t current_serial = 0;

}  // namespace

RequestScope::RequestScope() noexcept : previous_(current_serial) {
  current_serial = last_serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

RequestScope::~RequestScope() {
  current_serial = previous_;
}

std::uint64_t current_request_serial() noexcept {
  return current_serial;
}

}  // namespace qv_platform
