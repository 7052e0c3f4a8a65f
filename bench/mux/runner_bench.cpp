// Every tmux, GNU Screen and zellij operation runs its tool through the timed
// command runner, whose pipes, reader threads and timed wait come on top of
// starting the tool. Each iteration runs `true` through the runner and as a
// bare spawn-and-wait, alternately, and reports `runner_over_spawn_time`: the
// runner's time over the bare one's (the target is at most 1.5).

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "alternate.hpp"
#include "qv_mux/timed_command.hpp"
#include "qv_proc_contain/command.hpp"

namespace {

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
  qv_mux_bench::time_alternately(state, kRunsPerSide, run_timed, spawn_and_wait,
                                 {.subject_per_s = "runner_runs_per_s",
                                  .baseline_per_s = "bare_runs_per_s",
                                  .ratio = "runner_over_spawn_time"});
}
BENCHMARK(BM_TimedRunnerAgainstBareSpawn)->Unit(benchmark::kMillisecond);

}  // namespace
