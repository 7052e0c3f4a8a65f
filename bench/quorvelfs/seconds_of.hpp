#pragma once
// Wall-clock timing of one side of a ratio benchmark: both sides of a
// comparison are timed inside the same benchmark iteration.

#include <chrono>

namespace quorvelfs_bench {

// Seconds `body` takes to run once.
template <class Body>
double seconds_of(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quorvelfs_bench
