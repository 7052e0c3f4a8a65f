// Snapshots and lazy branches must cost the same for a tree of 10^2 files
// and one of 10^5 (both measured in the same run, reported as ratios).

#include <benchmark/benchmark.h>

#include <memory>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using quorvelfs_core::BranchId;
using quorvelfs_core::FsConfig;
using quorvelfs_core::Node;
using quorvelfs_core::NodeId;
using quorvelfs_core::vfs::FsCore;

// Event tracking is switched off whatever the caller's config says. Each core gets a storage
// backend of its own, so the small and large trees share no storage.
std::unique_ptr<FsCore> make_core(FsConfig config = {}) {
  config.track_events = false;
  return std::move(FsCore::create_with_storage(
                       config, std::make_shared<quorvelfs_core::storage::InMemoryBackend>())
                       .value());
}

// A tree of `files` empty files spread over directories of at most 100.
std::unique_ptr<FsCore> core_with_files(std::size_t files) {
  auto core = make_core();
  // Nodes go straight into the tables under this lock, which is held until the function returns
  // and so is released before the first snapshot.
  auto tables = core->node_tables()->lock();
  const BranchId branch{0};
  NodeId directory = 0;
  for (std::size_t i = 0; i < files; ++i) {
    // A directory is started at every hundredth file, including i = 0, so `directory` is set
    // before the first file needs it. File 250 goes into d2 as f250; 100000 files make d0 to d999.
    if (i % 100 == 0) {
      Node dir;
      dir.id = core->upper_tree().allocate_node_id();
      dir.kind = Node::Dir{};
      dir.nlink = 2;
      tables->get_mut(branch, quorvelfs_core::kRootNodeId)
          ->dir()
          ->children.emplace("d" + std::to_string(i / 100), dir.id);
      // Carried over to the next 99 files, which look the directory up by this id; it therefore
      // has to be in the tables before they are added.
      directory = dir.id;
      tables->insert(branch, dir.id, std::move(dir));
    }
    Node file;
    file.id = core->upper_tree().allocate_node_id();
    file.kind = Node::File{};
    file.nlink = 1;
    tables->get_mut(branch, directory)->dir()->children.emplace("f" + std::to_string(i), file.id);
    tables->insert(branch, file.id, std::move(file));
  }
  return core;
}

void BM_Snapshot_1e5_vs_1e2(benchmark::State& state) {
  const auto small = core_with_files(100);
  const auto large = core_with_files(100'000);
  constexpr int kSnapshots = 200;
  double small_seconds = 0;
  double large_seconds = 0;
  for (auto _ : state) {
    // No snapshot is removed between passes, so both cores take the same number: 5 iterations of
    // 200 make 1000.
    small_seconds += seconds_of([&] {
      for (int i = 0; i < kSnapshots; ++i)
        benchmark::DoNotOptimize(small->snapshot_create({}));
    });
    large_seconds += seconds_of([&] {
      for (int i = 0; i < kSnapshots; ++i)
        benchmark::DoNotOptimize(large->snapshot_create({}));
    });
  }
  state.counters["snapshot_ratio"] = large_seconds / small_seconds;
  state.counters["us_per_snapshot_1e5"] =
      large_seconds * 1e6 / (static_cast<double>(state.iterations()) * kSnapshots);
}
// A fixed count spares the library its search for one, which would call the function again and
// rebuild the tree of 100000 files.
BENCHMARK(BM_Snapshot_1e5_vs_1e2)->Iterations(5);

void BM_LazyBranch_1e5_vs_1e2(benchmark::State& state) {
  const auto small = core_with_files(100);
  const auto large = core_with_files(100'000);
  // Taken before the timing: all timed branches of a core start from its one snapshot, so the cost
  // of snapshots stays out of the ratio.
  const auto small_snapshot = small->snapshot_create({}).value();
  const auto large_snapshot = large->snapshot_create({}).value();
  constexpr int kBranches = 200;
  double small_seconds = 0;
  double large_seconds = 0;
  for (auto _ : state) {
    small_seconds += seconds_of([&] {
      for (int i = 0; i < kBranches; ++i) {
        benchmark::DoNotOptimize(
            small->branch_create_from_snapshot_with_policy(small_snapshot, {}, {}, {}));
      }
    });
    large_seconds += seconds_of([&] {
      for (int i = 0; i < kBranches; ++i) {
        benchmark::DoNotOptimize(
            large->branch_create_from_snapshot_with_policy(large_snapshot, {}, {}, {}));
      }
    });
  }
  state.counters["branch_ratio"] = large_seconds / small_seconds;
  state.counters["us_per_branch_1e5"] =
      large_seconds * 1e6 / (static_cast<double>(state.iterations()) * kBranches);
}
BENCHMARK(BM_LazyBranch_1e5_vs_1e2)->Iterations(5);

}  // namespace
