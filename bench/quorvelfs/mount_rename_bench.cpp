// Renaming a file on a mounted volume whose kernel holds 30,000 other
// files, against the same renames on a volume holding 100: the ratio must
// stay near 1, since a rename of a file moves nothing else the volume
// holds. The two mounts take turns in short runs, so a burst of load on a
// shared machine falls on both sides alike. Needs FUSE and root.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_mount.hpp"
#include "seconds_of.hpp"

namespace {

namespace fs = std::filesystem;
using quorvelfs_bench::BenchMount;
using quorvelfs_bench::seconds_of;

constexpr int kRenames = 1'000;
constexpr int kTurn = 50;

// Makes `count` files under `root`/held, each known to the kernel from
// its making, and the file renamed, `root`/moving/a.
void fill(const fs::path& root, int count) {
  fs::create_directory(root / "held");
  for (int i = 0; i < count; ++i)
    std::ofstream(root / "held" / ("f" + std::to_string(i)));
  fs::create_directory(root / "moving");
  std::ofstream(root / "moving" / "a");
}

void rename_back_and_forth(const fs::path& root, int count) {
  const std::string a = root / "moving" / "a";
  const std::string b = root / "moving" / "b";
  for (int i = 0; i < count; ++i) {
    std::rename(a.c_str(), b.c_str());
    std::rename(b.c_str(), a.c_str());
  }
}

void BM_FileRenameWithManyItemsHeld_VsFew(benchmark::State& state) {
  const BenchMount many;
  const BenchMount few;
  if (!many.ready() || !few.ready()) {
    state.SkipWithError(("cannot mount: " + many.error() + few.error()).c_str());
    return;
  }
  fill(many.mount_point(), static_cast<int>(state.range(0)));
  fill(few.mount_point(), 100);
  double many_seconds = 0;
  double few_seconds = 0;
  for (auto _ : state) {
    for (int done = 0; done < kRenames; done += kTurn) {
      many_seconds += seconds_of([&] { rename_back_and_forth(many.mount_point(), kTurn); });
      few_seconds += seconds_of([&] { rename_back_and_forth(few.mount_point(), kTurn); });
    }
  }
  const double renames = static_cast<double>(state.iterations()) * kRenames * 2;
  state.counters["many_over_few"] = many_seconds / few_seconds;
  state.counters["us_per_rename_many"] = many_seconds * 1e6 / renames;
  state.counters["us_per_rename_few"] = few_seconds * 1e6 / renames;
}
BENCHMARK(BM_FileRenameWithManyItemsHeld_VsFew)
    ->Arg(30'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
