#pragma once
// Times a subject against its baseline in the same run: each benchmark
// iteration runs both `runs_per_side` times, alternately, so that a busy
// machine slows both alike, and reports the rate of each and the ratio of
// the subject's time over the baseline's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

namespace qv_mux_bench {

// The names of the three counters reported.
struct Counters {
  std::string subject_per_s;
  std::string baseline_per_s;
  std::string ratio;
};

inline void time_alternately(benchmark::State& state, int runs_per_side,
                             const std::function<void()>& subject,
                             const std::function<void()>& baseline, const Counters& counters) {
  using Clock = std::chrono::steady_clock;
  Clock::duration subject_time{};
  Clock::duration baseline_time{};
  for (auto _ : state) {
    for (int run = 0; run < runs_per_side; ++run) {
      auto start = Clock::now();
      subject();
      subject_time += Clock::now() - start;
      start = Clock::now();
      baseline();
      baseline_time += Clock::now() - start;
    }
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double runs = static_cast<double>(state.iterations()) * runs_per_side;
  state.counters[counters.subject_per_s] = runs / seconds(subject_time);
  state.counters[counters.baseline_per_s] = runs / seconds(baseline_time);
  state.counters[counters.ratio] = seconds(subject_time) / seconds(baseline_time);
}

}  // namespace qv_mux_bench
