// Creating a name and failing to find one in a single large directory,
// case-insensitive against case-sensitive, timed side by side in the same
// iterations: the ratio must stay flat as the directory grows.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using quorvelfs_core::CaseSensitivity;
using quorvelfs_core::FsConfig;
using quorvelfs_core::vfs::FsCore;

constexpr int kOperations = 1'000;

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

// Creates `kOperations` new names, then removes them so the directory is
// the same size for the next pass.
double create_pass(FsCore& core, int pass) {
  const std::string prefix = "/d/New-" + std::to_string(pass) + "-";
  const double seconds = seconds_of([&] {
    for (int i = 0; i < kOperations; ++i)
      benchmark::DoNotOptimize(core.mknod(1, prefix + std::to_string(i), 0100644, 0));
  });
  for (int i = 0; i < kOperations; ++i)
    static_cast<void>(core.unlink(1, prefix + std::to_string(i)));
  return seconds;
}

double failed_lookup_pass(FsCore& core) {
  return seconds_of([&] {
    for (int i = 0; i < kOperations; ++i)
      benchmark::DoNotOptimize(core.getattr(1, "/d/missing-" + std::to_string(i)));
  });
}

void BM_CaseInsensitiveOverSensitive(benchmark::State& state) {
  const long entries = state.range(0);
  const auto insensitive = core_with_directory(CaseSensitivity::InsensitivePreserving, entries);
  const auto sensitive = core_with_directory(CaseSensitivity::Sensitive, entries);
  double create[2] = {0, 0};
  double lookup[2] = {0, 0};
  int pass = 0;
  for (auto _ : state) {
    create[0] += create_pass(*insensitive, pass);
    create[1] += create_pass(*sensitive, pass);
    lookup[0] += failed_lookup_pass(*insensitive);
    lookup[1] += failed_lookup_pass(*sensitive);
    ++pass;
  }
  const double operations = static_cast<double>(state.iterations()) * kOperations;
  state.counters["create_ratio"] = create[0] / create[1];
  state.counters["failed_lookup_ratio"] = lookup[0] / lookup[1];
  state.counters["us_per_create_insensitive"] = create[0] * 1e6 / operations;
  state.counters["us_per_failed_lookup_insensitive"] = lookup[0] * 1e6 / operations;
}
BENCHMARK(BM_CaseInsensitiveOverSensitive)->Arg(100)->Arg(10'000)->Arg(30'000)->Iterations(5);

}  // namespace
