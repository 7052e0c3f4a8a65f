// The C interface's cost over the engine: 8 threads stat the same paths on
// one engine, once through `qf_getattr` and once through `FsCore::getattr`,
// both timed in the same run and reported as a ratio. The registry lock is
// held for the lookup only, so the threads should not queue behind it.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "alternate.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace {

constexpr int kThreads = 8;
constexpr int kFiles = 64;
constexpr int kRounds = 50;
constexpr std::uint32_t kPid = 1;

// Runs `stat(path)` over every path `kRounds` times on each of the threads,
// all released at once.
template <class Stat>
void on_threads(const std::vector<std::string>& paths, Stat stat) {
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (const std::string& path : paths)
          stat(path);
      }
    });
  }
}

void BM_Getattr_CInterfaceVsEngine_8Threads(benchmark::State& state) {
  std::uint64_t handle = 0;
  if (qf_fs_create("{}", &handle) != 0) {
    state.SkipWithError("qf_fs_create failed");
    return;
  }
  const auto engine = quorvelfs_ffi::engine_registry().get_core(handle);
  static_cast<void>(qf_mkdir(handle, kPid, "/d", 0755));
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back("/d/f" + std::to_string(i));
    static_cast<void>(qf_mknod(handle, kPid, paths.back().c_str(), 0100644, 0));
  }

  qv_mux_bench::time_alternately(
      state, 5,
      [&] {
        on_threads(paths, [&](const std::string& path) {
          std::array<std::uint8_t, 64> record{};
          benchmark::DoNotOptimize(
              qf_getattr(handle, kPid, path.c_str(), record.data(), record.size()));
        });
      },
      [&] {
        on_threads(paths, [&](const std::string& path) {
          benchmark::DoNotOptimize(engine->getattr(kPid, path));
        });
      },
      {"c_interface_getattr_rounds_per_s", "engine_getattr_rounds_per_s",
       "c_interface_vs_engine_ratio"});
  qf_fs_destroy(handle);
}
BENCHMARK(BM_Getattr_CInterfaceVsEngine_8Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
