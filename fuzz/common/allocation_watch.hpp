#pragma once
// Holds a fuzzed reader's allocations to what its peer has sent: no single
// allocation may outgrow about twice the bytes arrived plus a slack, and
// everything held at once stays within a small multiple of them. A breach
// aborts, which libFuzzer reports as a finding with the input that caused it.
//
// A target installs the hooks once, starts the watch around each input and
// raises `arrived` as its reader is handed bytes. One watch per process: the
// sanitizer's hooks are plain functions.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace qv_fuzz {

struct AllocationBound {
  std::size_t slack = 0;          // beyond twice what arrived, for one allocation
  std::size_t live_per_byte = 0;  // held at once, per byte arrived
  std::size_t live_slack = 0;     // held at once, beyond that
};

struct AllocationWatch {
  bool on = false;
  std::size_t arrived = 0;
  std::size_t live = 0;  // allocated since the watch began and not yet freed
  AllocationBound bound;
};

inline AllocationWatch allocation_watch;

inline void on_watched_malloc(const volatile void*, std::size_t size) {
  AllocationWatch& watch = allocation_watch;
  if (!watch.on)
    return;
  watch.live += size;
  if (size > 2 * watch.arrived + watch.bound.slack) {
    watch.on = false;  // the report below allocates
    std::fprintf(stderr, "an allocation of %zu bytes after only %zu bytes arrived\n", size,
                 watch.arrived);
    std::abort();
  }
  if (watch.live > watch.bound.live_per_byte * watch.arrived + watch.bound.live_slack) {
    watch.on = false;
    std::fprintf(stderr, "%zu bytes held at once after only %zu bytes arrived\n", watch.live,
                 watch.arrived);
    std::abort();
  }
}

inline void on_watched_free(const volatile void* at) {
  AllocationWatch& watch = allocation_watch;
  if (!watch.on)
    return;
  // Memory allocated before the watch began may be freed during it.
  const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(at));
  watch.live -= std::min(size, watch.live);
}

inline void install_allocation_watch(AllocationBound bound) {
  allocation_watch.bound = bound;
  __sanitizer_install_malloc_and_free_hooks(on_watched_malloc, on_watched_free);
}

// Watches from now, nothing having arrived yet.
inline void start_allocation_watch() {
  allocation_watch.on = true;
  allocation_watch.arrived = 0;
  allocation_watch.live = 0;
}

inline void stop_allocation_watch() {
  allocation_watch.on = false;
}

}  // namespace qv_fuzz
