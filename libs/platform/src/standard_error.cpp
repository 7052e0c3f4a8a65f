#include "qv_platform/standard_error.hpp"

#include <unistd.h>

#include <mutex>

namespace qv_platform {
namespace {

// The one lock on standard error: a process-wide resource needs a
// process-wide lock, or two writers' lines can interleave.
std::mutex& standard_error_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

HostResult<void> write_standard_error(std::string_view bytes, HostCalls& host) {
  const std::lock_guard held(standard_error_lock());
  return host.write_all(STDERR_FILENO, bytes);
}

}  // namespace qv_platform
