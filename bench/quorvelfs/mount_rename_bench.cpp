// Renaming a file, and a directory with items below it, on a mounted volume
// whose kernel holds 30,000 other files, against the same renames on a
// volume holding 100: the ratio must stay near 1, since a rename moves
// nothing the volume holds but the renamed item and what lies below it. The
// two mounts take turns in short runs, so a burst of load on a shared
// machine falls on both sides alike. Needs FUSE and root.

#include <sys/stat.h>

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

// What a benchmark renames back and forth in `root`/moving: `a` to `b`.
enum class Moving { file, directory };

// The directory renamed has this below it, each known to the kernel
// through the root and through the default branch's directory, which shows
// the root's tree too.
constexpr const char* kBelowTheDirectory[] = {"f", "sub", "sub/g"};
constexpr const char* kDefaultBranchDirectory = "branches/0000000000000000";

void hold(const fs::path& path) {
  struct ::stat ignored {};
  (void)::stat(path.c_str(), &ignored);
}

// Makes `count` files under `root`/held, each known to the kernel from its
// making, and the item renamed, `root`/moving/a.
void fill(const fs::path& root, int count, Moving moving) {
  fs::create_directory(root / "held");
  for (int i = 0; i < count; ++i)
    std::ofstream(root / "held" / ("f" + std::to_string(i)));
  fs::create_directory(root / "moving");
  if (moving == Moving::file) {
    std::ofstream(root / "moving" / "a");
    return;
  }
  fs::create_directories(root / "moving" / "a" / "sub");
  for (const std::string below : kBelowTheDirectory) {
    if (below != "sub")
      std::ofstream(root / "moving" / "a" / below);
    hold(root / "moving" / "a" / below);
    hold(root / kDefaultBranchDirectory / "moving" / "a" / below);
  }
}

void rename_back_and_forth(const fs::path& root, int count) {
  const std::string a = root / "moving" / "a";
  const std::string b = root / "moving" / "b";
  for (int i = 0; i < count; ++i) {
    std::rename(a.c_str(), b.c_str());
    std::rename(b.c_str(), a.c_str());
  }
}

void renames_with_many_items_held_vs_few(benchmark::State& state, Moving moving) {
  const BenchMount many;
  const BenchMount few;
  if (!many.ready() || !few.ready()) {
    state.SkipWithError(("cannot mount: " + many.error() + few.error()).c_str());
    return;
  }
  fill(many.mount_point(), static_cast<int>(state.range(0)), moving);
  fill(few.mount_point(), 100, moving);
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

void BM_FileRenameWithManyItemsHeld_VsFew(benchmark::State& state) {
  renames_with_many_items_held_vs_few(state, Moving::file);
}
BENCHMARK(BM_FileRenameWithManyItemsHeld_VsFew)
    ->Arg(30'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_DirectoryRenameWithManyItemsHeld_VsFew(benchmark::State& state) {
  renames_with_many_items_held_vs_few(state, Moving::directory);
}
BENCHMARK(BM_DirectoryRenameWithManyItemsHeld_VsFew)
    ->Arg(30'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
