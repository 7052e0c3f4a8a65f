#include "qv_platform/freed_memory.hpp"

#include <malloc.h>

namespace qv_platform {
namespace {

// The library's own starting threshold.
constexpr int kTrimThreshold = 128 * 1024;

}  // namespace

void give_freed_memory_back_as_freed() {
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void give_freed_memory_back() {
  (void)::malloc_trim(0);
}

}  // namespace qv_platform
