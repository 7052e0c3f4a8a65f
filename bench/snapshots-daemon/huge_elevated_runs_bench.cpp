// BM_PingWhileAPeerRunsElevatedWithHugeEnvironments times root's Ping round
// trips while an unprivileged peer has 3 or 16 RunElevated requests run at
// once, each its own token registered and each with an environment of
// 110,000 entries, against Ping round trips with nothing else going on, in
// the same run. Working out such an environment (checked, filtered, later
// names replacing earlier ones) takes a good part of a second; it must not
// hold root's Ping: `slowest_ping_ms` is the figure to watch, `x_idle_ping`
// its ratio to the idle median. Skips unless root.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daemon_bench_support.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"

namespace {

using namespace qv_snapshots_daemon_bench;

// Distinct names, so that each is looked up; short ones, so that exec would
// take them all.
constexpr std::size_t kEnvironmentEntries = 110'000;

types::RunElevatedRequest huge_elevated_run(const std::string& token) {
  types::RunElevatedRequest run;
  run.argv = {text("/bin/true")};
  run.env.reserve(kEnvironmentEntries);
  for (std::size_t index = 0; index < kEnvironmentEntries; ++index)
    run.env.push_back({.name = text("E" + std::to_string(index)), .value = {}});
  run.workdir = text("/");
  run.run_as_uid = kNobody;
  run.run_as_gid = kNobody;
  run.decision_token = text(token);
  run.canonical_command =
      text(qv_fs_snapshots_daemon::server::canonical_command_from_argv_bytes(run.argv).value());
  return run;
}

// A peer of nobody's that registers a token for each run, then sends them
// all at once; status 0 when each was launched.
pid_t elevated_runs_of_nobody(const fs::path& socket, int runs) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  if (!become_nobody())
    ::_exit(1);
  std::vector<types::Request> requests;
  for (int index = 0; index < runs; ++index) {
    const std::string token = "bench-token-" + std::to_string(index);
    types::RunElevatedRequest run = huge_elevated_run(token);
    const types::DecisionTokenRegistration registration{.decision_token = run.decision_token,
                                                        .canonical_command = run.canonical_command,
                                                        .run_as_uid = kNobody,
                                                        .run_as_gid = kNobody};
    try {
      if (round_trip(socket, types::request::RegisterDecisionToken{registration}) !=
          types::success_reply())
        ::_exit(3);
    } catch (const std::runtime_error&) {
      ::_exit(3);
    }
    requests.emplace_back(types::request::RunElevated{std::move(run)});
  }
  std::atomic<int> launched = 0;
  {
    std::vector<std::jthread> senders;
    for (const types::Request& request : requests)
      senders.emplace_back([&] {
        try {
          if (std::holds_alternative<types::response::ElevatedLaunched>(
                  round_trip(socket, request)))
            ++launched;
        } catch (const std::runtime_error&) {
        }
      });
  }
  ::_exit(launched == runs ? 0 : 2);
}

void BM_PingWhileAPeerRunsElevatedWithHugeEnvironments(benchmark::State& state) {
  measure_pings_while_nobody_floods(state, elevated_runs_of_nobody);
}
BENCHMARK(BM_PingWhileAPeerRunsElevatedWithHugeEnvironments)
    ->ArgName("runs")
    ->Arg(3)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
