#pragma once
// Fresh identifiers for branches, snapshots and host blob names.

#include <cstdint>

namespace quorvelfs_core {

// A BLAKE3 digest of the process id, the wall clock in nanoseconds, a
// process-wide call counter, the thread's identity and a stack address. The
// counter keeps two calls in one clock tick apart; the rest keeps processes
// and threads apart. May return 0: callers that need nonzero draw again.
[[nodiscard]] std::uint64_t unique_random_u64();

}  // namespace quorvelfs_core
