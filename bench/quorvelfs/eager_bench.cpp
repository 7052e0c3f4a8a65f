// Eager materialisation of a lower tree of 10^4 small files against `cp -r`
// of the same tree, in turns within the same iterations, with the files 100
// to a directory and all in one. Materialising reads every file and records
// it; `cp` also writes each one, so the engine should take at most half as
// long: `eager_over_cp_cpu` <= 0.5.
//
// Each side is charged the processor time it used (user and system; the
// copy's from its `cp` process), which a busy shared machine leaves alone
// where it would stretch wall-clock time at random. Each round's branch and
// copy are removed untimed, so every round starts from the same state.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::cpu_seconds_of;
using quorvelfs_core::FsConfig;
using quorvelfs_core::MaterializationMode;
using quorvelfs_core::vfs::FsCore;
using qv_proc_contain::Command;
using qv_proc_contain::Stdio;

constexpr int kFiles = 10'000;

// `kFiles` files of a few bytes each under `root`, `per_directory` to a
// directory.
void write_tree(const std::filesystem::path& root, int per_directory) {
  for (int i = 0; i < kFiles; ++i) {
    const std::filesystem::path directory = root / ("d" + std::to_string(i / per_directory));
    if (i % per_directory == 0)
      std::filesystem::create_directories(directory);
    std::ofstream(directory / ("f" + std::to_string(i))) << "content of file " << i << '\n';
  }
}

std::unique_ptr<FsCore> eager_core(const std::filesystem::path& lower) {
  FsConfig config;
  config.track_events = false;
  config.overlay.enabled = true;
  config.overlay.lower_root = lower;
  config.overlay.materialization = MaterializationMode::Eager;
  return std::move(FsCore::create_with_storage(
                       config, std::make_shared<quorvelfs_core::storage::InMemoryBackend>())
                       .value());
}

void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto child = Command("cp")
                   .args({"-r", "--", from.string(), to.string()})
                   .set_stdin(Stdio::Null)
                   .set_stdout(Stdio::Null)
                   .set_stderr(Stdio::Null)
                   .spawn();
  if (!child || child->wait() != 0)
    std::abort();
}

double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor seconds of one eager branch and one copy.
struct Round {
  double eager_cpu = 0;
  double copy_cpu = 0;
};

// Makes one eager branch of `snapshot` and one copy of `lower`, each
// removed again untimed.
Round one_round(FsCore& core, quorvelfs_core::SnapshotId snapshot,
                const std::filesystem::path& lower, const std::filesystem::path& copy) {
  Round round;
  quorvelfs_core::BranchId branch{};
  round.eager_cpu = cpu_seconds_of(
      [&] { branch = core.branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value(); });
  static_cast<void>(core.branch_delete(branch, true).value());
  const double before = children_cpu_seconds();
  copy_tree(lower, copy);
  round.copy_cpu = children_cpu_seconds() - before;
  std::filesystem::remove_all(copy);
  return round;
}

void BM_EagerOverCopy(benchmark::State& state) {
  const int per_directory = static_cast<int>(state.range(0));
  const qv_testkit::TempDir scratch("quorvelfs-eager-bench");
  const std::filesystem::path lower = scratch.path() / "lower";
  const std::filesystem::path copy = scratch.path() / "copy";
  write_tree(lower, per_directory);
  const auto core = eager_core(lower);
  const auto snapshot = core->snapshot_create({}).value();
  // Untimed: the first round grows the heap and fills the caches both
  // sides then reuse.
  one_round(*core, snapshot, lower, copy);
  Round total;
  for (auto _ : state) {
    const Round round = one_round(*core, snapshot, lower, copy);
    total.eager_cpu += round.eager_cpu;
    total.copy_cpu += round.copy_cpu;
  }
  const double files = static_cast<double>(state.iterations()) * kFiles;
  state.counters["eager_over_cp_cpu"] = total.eager_cpu / total.copy_cpu;
  state.counters["us_per_file_eager"] = total.eager_cpu * 1e6 / files;
  state.counters["us_per_file_cp"] = total.copy_cpu * 1e6 / files;
}
BENCHMARK(BM_EagerOverCopy)->ArgName("per_directory")->Arg(100)->Arg(kFiles)->Iterations(5);

}  // namespace
