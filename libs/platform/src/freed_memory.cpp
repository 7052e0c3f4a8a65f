#include "qv_platform/freed_memory.hpp"

#include <malloc.h>

namespace qv_platform {
namespace {

// The largest buffer a request takes: the kernel asks a FUSE server for at
// most 256 pages of a file at a time. Blocks up to this size come from the
// heap: mapped on their own, each read's buffer cost an mmap and a munmap,
// and with them a TLB flush on every CPU the server's threads ran on, about
// half of the server's time in a profile of `git status` that reads every
// file of a tree just mounted.
constexpr int kLargestRequestBuffer = 1024 * 1024;
// Above the largest request buffer, so that freeing one at the top of a
// heap never hands that memory back only to fault it in for the next.
constexpr int kTrimThreshold = 2 * kLargestRequestBuffer;

}  // namespace

void give_freed_memory_back_as_freed() {
  (void)::mallopt(M_MMAP_THRESHOLD, kLargestRequestBuffer);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void give_freed_memory_back() {
  (void)::malloc_trim(0);
}

}  // namespace qv_platform
