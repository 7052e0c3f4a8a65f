// Creating a name and failing to find one in a single large directory,
// case-insensitive against case-sensitive: the ratio must stay flat as the
// directory grows. The two engines take turns in short runs, so a burst of
// load on a shared machine falls on both sides alike.
//
// The missing names sort after every stored one, so the case-sensitive
// side always walks the same few tree nodes, which stay in cache: the
// hardest comparison for a hashed folded look-up.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::cpu_seconds_of;
using quorvelfs_core::CaseSensitivity;
using quorvelfs_core::FsConfig;
using quorvelfs_core::vfs::FsCore;

constexpr int kOperations = 2'000;
constexpr int kTurn = 100;

// An engine with one directory "/d" holding `entries` files.
std::unique_ptr<FsCore> core_with_directory(CaseSensitivity sensitivity, long entries) {
  FsConfig config;
  config.track_events = false;
  config.case_sensitivity = sensitivity;
  auto core = std::move(FsCore::create_with_storage(
                            config, std::make_shared<quorvelfs_core::storage::InMemoryBackend>())
                            .value());
  static_cast<void>(core->mkdir(1, "/d", 0755).value());
  for (long i = 0; i < entries; ++i)
    static_cast<void>(core->mknod(1, "/d/Entry-" + std::to_string(i), 0100644, 0).value());
  return core;
}

struct Side {
  std::unique_ptr<FsCore> core;
  double create_seconds = 0;
  double failed_lookup_seconds = 0;
};

// Runs `turn(side, first, count)` over `kOperations` operations, the
// sides taking turns of `kTurn`.
template <class Turn>
void in_turns(std::array<Side, 2>& sides, Turn&& turn) {
  for (int first = 0; first < kOperations; first += kTurn) {
    for (Side& side : sides)
      turn(side, first, kTurn);
  }
}

// Creates `kOperations` new names on each side, then removes them so the
// directory is the same size for the next pass.
void create_pass(std::array<Side, 2>& sides, int pass) {
  const std::string prefix = "/d/New-" + std::to_string(pass) + "-";
  in_turns(sides, [&](Side& side, int first, int count) {
    side.create_seconds += cpu_seconds_of([&] {
      for (int i = first; i < first + count; ++i)
        benchmark::DoNotOptimize(side.core->mknod(1, prefix + std::to_string(i), 0100644, 0));
    });
  });
  for (Side& side : sides) {
    for (int i = 0; i < kOperations; ++i)
      static_cast<void>(side.core->unlink(1, prefix + std::to_string(i)));
  }
}

void failed_lookup_pass(std::array<Side, 2>& sides) {
  in_turns(sides, [&](Side& side, int first, int count) {
    side.failed_lookup_seconds += cpu_seconds_of([&] {
      for (int i = first; i < first + count; ++i)
        benchmark::DoNotOptimize(side.core->getattr(1, "/d/missing-" + std::to_string(i)));
    });
  });
}

void BM_CaseInsensitiveOverSensitive(benchmark::State& state) {
  const long entries = state.range(0);
  std::array<Side, 2> sides{
      Side{core_with_directory(CaseSensitivity::InsensitivePreserving, entries)},
      Side{core_with_directory(CaseSensitivity::Sensitive, entries)}};
  const Side& insensitive = sides[0];
  const Side& sensitive = sides[1];
  int pass = 0;
  for (auto _ : state) {
    create_pass(sides, pass++);
    failed_lookup_pass(sides);
  }
  const double operations = static_cast<double>(state.iterations()) * kOperations;
  state.counters["create_ratio"] = insensitive.create_seconds / sensitive.create_seconds;
  state.counters["failed_lookup_ratio"] =
      insensitive.failed_lookup_seconds / sensitive.failed_lookup_seconds;
  state.counters["us_per_create_insensitive"] = insensitive.create_seconds * 1e6 / operations;
  state.counters["us_per_failed_lookup_insensitive"] =
      insensitive.failed_lookup_seconds * 1e6 / operations;
}
BENCHMARK(BM_CaseInsensitiveOverSensitive)->Arg(100)->Arg(10'000)->Arg(30'000)->Iterations(10);

}  // namespace
