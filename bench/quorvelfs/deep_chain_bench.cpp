// Deep chains on the mounted volume: `mkdir -p` of a new chain of 500,
// 1000 and 2000 levels, each on a fresh mount, reported as the ratio of
// each depth's time to the one of half its depth (goal: about 2, a request
// costing the same at every level), and the server's memory growth per
// level of a 1000-level chain as a ratio to that of a 500-level one (goal:
// about 1, memory linear in the levels), with what is left of that growth
// once the chain is removed. The server runs in this process, so its
// resident memory is this process's; `mkdir` and `rm` run as children.
// Names are 49 bytes, so that a copy of a whole path per level shows.
// Beside it, a chain of 3,000 levels is made, walked and removed on the
// mount and on tmpfs, each step reported as a ratio to tmpfs's.
// Needs /dev/fuse and the right to mount (root here); skipped otherwise.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_mount.hpp"
#include "seconds_of.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvelfs_bench::BenchMount;
using quorvelfs_bench::seconds_of;
using quorvelfs_bench::skip_without_mount;

const std::string kDeepChainLevelName(49, 'n');

// Whether the program ran and exited 0.
bool deep_chain_run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This process's resident memory in MiB; 0 when it cannot be read.
double deep_chain_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

fs::path deep_chain_under(const fs::path& top, int levels) {
  fs::path chain = top;
  for (int level = 0; level < levels; ++level)
    chain /= kDeepChainLevelName;
  return chain;
}

// One chain of `levels` made on a fresh mount and then removed: the time
// `mkdir -p` took, and the server's memory growth per level after making
// it and after removing it.
struct DeepChainRun {
  bool ok = false;
  double seconds = 0;
  double kib_per_level = 0;
  double kib_per_level_kept_after_removal = 0;
};

DeepChainRun deep_chain_once(benchmark::State& state, int levels) {
  const BenchMount mount;
  if (skip_without_mount(state, mount))
    return {};
  const fs::path top = mount.mount_point() / "chain";
  const fs::path chain = deep_chain_under(top, levels);
  const double before = deep_chain_resident_mib();
  DeepChainRun run;
  bool made = false;
  run.seconds = seconds_of([&] { made = deep_chain_run({"mkdir", "-p", chain.string()}); });
  const double after = deep_chain_resident_mib();
  const bool removed = deep_chain_run({"rm", "-rf", top.string()});
  const double after_removal = deep_chain_resident_mib();
  if (!made || !removed) {
    state.SkipWithError("mkdir -p or rm -rf of the chain failed on the mount");
    return {};
  }
  run.ok = true;
  run.kib_per_level = (after - before) * 1024 / levels;
  run.kib_per_level_kept_after_removal = (after_removal - before) * 1024 / levels;
  return run;
}

void BM_DeepChainScaling(benchmark::State& state) {
  for (auto _ : state) {
    const DeepChainRun half = deep_chain_once(state, 500);
    const DeepChainRun full = deep_chain_once(state, 1000);
    const DeepChainRun twice = deep_chain_once(state, 2000);
    if (!half.ok || !full.ok || !twice.ok)
      return;
    state.counters["mkdir_500_s"] = half.seconds;
    state.counters["mkdir_1000_s"] = full.seconds;
    state.counters["mkdir_2000_s"] = twice.seconds;
    state.counters["mkdir_1000_vs_500_ratio"] = full.seconds / half.seconds;
    state.counters["mkdir_2000_vs_1000_ratio"] = twice.seconds / full.seconds;
    state.counters["kib_per_level_500"] = half.kib_per_level;
    state.counters["kib_per_level_1000"] = full.kib_per_level;
    state.counters["kib_per_level_1000_vs_500_ratio"] =
        half.kib_per_level > 0 ? full.kib_per_level / half.kib_per_level : 0;
    state.counters["kib_per_level_kept_after_rm_1000"] = full.kib_per_level_kept_after_removal;
  }
}
BENCHMARK(BM_DeepChainScaling)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A chain of 3,000 levels of 1-byte names made with `mkdir -p`, walked
// with `find` and removed with `rm -rf`, on the mount and on tmpfs in the
// same run: each step's time on the mount as a ratio to tmpfs's.
void BM_DeepChainWalkAndRemoval(benchmark::State& state) {
  constexpr int kLevels = 3000;
  const BenchMount mount;
  if (skip_without_mount(state, mount))
    return;
  struct Step {
    const char* counter;
    std::vector<std::string> command;
  };
  const auto steps_under = [&](const fs::path& top) {
    fs::path chain = top;
    for (int level = 0; level < kLevels; ++level)
      chain /= "d";
    return std::vector<Step>{
        {"mkdir", {"mkdir", "-p", chain.string()}},
        {"find", {"find", top.string(), "-name", "nothing-is-called-this"}},
        {"rm", {"rm", "-rf", top.string()}},
    };
  };
  for (auto _ : state) {
    const std::vector<Step> on_mount = steps_under(mount.mount_point() / "chain");
    const std::vector<Step> on_tmpfs = steps_under(mount.tmpfs() / "chain");
    for (std::size_t step = 0; step < on_mount.size(); ++step) {
      bool ran = false;
      const double mounted = seconds_of([&] { ran = deep_chain_run(on_mount[step].command); });
      const double baseline =
          seconds_of([&] { ran = deep_chain_run(on_tmpfs[step].command) && ran; });
      if (!ran) {
        state.SkipWithError("a step of the 3,000-level chain failed");
        return;
      }
      const std::string name = on_mount[step].counter;
      state.counters[name + "_3000_s"] = mounted;
      state.counters[name + "_3000_tmpfs_s"] = baseline;
      state.counters[name + "_3000_vs_tmpfs_ratio"] = baseline > 0 ? mounted / baseline : 0;
    }
  }
}
BENCHMARK(BM_DeepChainWalkAndRemoval)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
