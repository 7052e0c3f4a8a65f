#include "qv_platform/standard_error.hpp"

#include <unistd.h>

#include <mutex>

#include "qv_platform/fd_calls.hpp"

namespace qv_platform {
namespace {

// The one lock on standard error: a process-wide resource needs a
// process-wide lock, or two writers' lines can interleave.
std::mutex& standard_error_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

CallResult<void> write_standard_error(std::string_view bytes) {
  const std::lock_guard held(standard_error_lock());
  return fd_calls::write_all(STDERR_FILENO, bytes);
}

}  // namespace qv_platform
