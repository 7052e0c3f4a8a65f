#pragma once
// Timing of one side of a ratio benchmark: both sides of a comparison are
// timed inside the same benchmark iteration.

#include <time.h>

#include <chrono>

namespace quorvelfs_bench {

// Seconds `body` takes to run once.
template <class Body>
double seconds_of(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of this thread's own processor time `body` takes: for work that
// never waits, the time a busy shared machine spends running others is
// left out, where a wall clock would charge it to whichever side it hit.
template <class Body>
double cpu_seconds_of(Body&& body) {
  const auto now = [] {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  };
  const double start = now();
  body();
  return now() - start;
}

}  // namespace quorvelfs_bench
