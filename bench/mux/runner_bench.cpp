// Every tmux, GNU Screen and zellij operation runs its tool through the timed
// command runner, whose pipes, reader threads and timed wait come on top of
// starting the tool. Each iteration runs `true` through the runner and as a
// bare spawn-and-wait, alternately, and reports `runner_over_spawn_time`: the
// runner's time over the bare one's (the target is at most 1.5).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "qv_mux/timed_command.hpp"
#include "qv_proc_contain/command.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qv_proc_contain::Command;
using qv_proc_contain::Stdio;

constexpr int kRunsPerSide = 20;

void spawn_and_wait() {
  auto child = Command("true")
                   .set_stdin(Stdio::Null)
                   .set_stdout(Stdio::Null)
                   .set_stderr(Stdio::Null)
                   .spawn();
  if (!child || !child->wait())
    std::abort();
}

void run_timed() {
  const auto output = qv_mux::utils::command_output_with_timeout(Command("true"), 15);
  if (!output || output->status != 0)
    std::abort();
}

void BM_TimedRunnerAgainstBareSpawn(benchmark::State& state) {
  Clock::duration runner{};
  Clock::duration bare{};
  for (auto _ : state) {
    for (int run = 0; run < kRunsPerSide; ++run) {
      auto start = Clock::now();
      run_timed();
      runner += Clock::now() - start;
      start = Clock::now();
      spawn_and_wait();
      bare += Clock::now() - start;
    }
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double runs = static_cast<double>(state.iterations()) * kRunsPerSide;
  state.counters["runner_runs_per_s"] = runs / seconds(runner);
  state.counters["bare_runs_per_s"] = runs / seconds(bare);
  state.counters["runner_over_spawn_time"] = seconds(runner) / seconds(bare);
}
BENCHMARK(BM_TimedRunnerAgainstBareSpawn)->Unit(benchmark::kMillisecond);

}  // namespace
