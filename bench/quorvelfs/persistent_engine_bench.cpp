// The persistent engine, measured in the same run against itself at two
// sizes: a snapshot taken after 100 changed nodes on a store of 10^5
// committed nodes against one of 10^2 (ratio below 2: a snapshot moves only
// the rows written since the last one), and the time a reopen (load, blob
// sweep, size repair) takes per node of a store of 10^5 nodes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using quorvelfs_core::BranchId;
using quorvelfs_core::FsConfig;
using quorvelfs_core::kRootNodeId;
using quorvelfs_core::Node;
using quorvelfs_core::NodeId;
using quorvelfs_core::vfs::FsCore;

const BranchId kMain{0};
constexpr NodeId kChangedNodes = 100;

FsConfig config_at(const std::filesystem::path& root) {
  FsConfig config;
  config.backstore = quorvelfs_core::backstore_config::Persistent{root};
  return config;
}

std::unique_ptr<FsCore> open_engine(const std::filesystem::path& root) {
  quorvelfs_core::vfs::PersistentOptions options;
  options.pacer = std::make_unique<quorvelfs_core::OnDemandPacer>();
  return std::move(FsCore::open_persistent(config_at(root), std::move(options)).value());
}

// An engine whose default branch holds `count` empty files under its root,
// all committed.
std::unique_ptr<FsCore> engine_with_files(const std::filesystem::path& root, NodeId count) {
  auto core = open_engine(root);
  {
    auto tables = core->node_tables()->lock();
    Node directory = *tables->get(kMain, kRootNodeId);
    for (NodeId i = 0; i < count; ++i) {
      const NodeId id = core->upper_tree().allocate_node_id();
      Node file;
      file.id = id;
      file.kind = Node::File{};
      file.mode = 0100644;
      file.nlink = 1;
      tables->insert(kMain, id, std::move(file));
      directory.dir()->children["f" + std::to_string(i)] = id;
    }
    tables->insert(kMain, kRootNodeId, std::move(directory));
  }
  (void)core->persistence()->commit();
  return core;
}

void change_some_nodes(FsCore& core) {
  auto tables = core.node_tables()->lock();
  for (NodeId id = kRootNodeId + 1; id <= kRootNodeId + kChangedNodes; ++id)
    tables->get_mut(kMain, id)->mode ^= 0111;
}

void BM_SecondSnapshot_LargeVsSmallStore(benchmark::State& state) {
  qv_testkit::TempDir temp("qv-persistent-bench");
  auto large = engine_with_files(temp.path() / "large", 100'000);
  auto small = engine_with_files(temp.path() / "small", 100);
  (void)large->snapshot_create_inner(kMain, "first", false);
  (void)small->snapshot_create_inner(kMain, "first", false);
  double large_seconds = 0;
  double small_seconds = 0;
  for (auto _ : state) {
    change_some_nodes(*large);
    change_some_nodes(*small);
    large_seconds += seconds_of([&] {
      benchmark::DoNotOptimize(large->snapshot_create_inner(kMain, std::nullopt, false));
    });
    small_seconds += seconds_of([&] {
      benchmark::DoNotOptimize(small->snapshot_create_inner(kMain, std::nullopt, false));
    });
  }
  state.counters["snapshot_ratio"] = large_seconds / small_seconds;
}
BENCHMARK(BM_SecondSnapshot_LargeVsSmallStore)->Unit(benchmark::kMillisecond);

void BM_Reopen(benchmark::State& state) {
  const auto count = static_cast<NodeId>(state.range(0));
  qv_testkit::TempDir temp("qv-persistent-bench");
  const std::filesystem::path root = temp.path() / "store";
  engine_with_files(root, count).reset();
  double seconds = 0;
  for (auto _ : state) {
    std::unique_ptr<FsCore> reopened;
    seconds += seconds_of([&] { reopened = open_engine(root); });
    reopened.reset();  // its last commit is not part of the reopen
  }
  state.counters["us_per_node"] =
      seconds * 1e6 / (static_cast<double>(state.iterations()) * static_cast<double>(count));
}
BENCHMARK(BM_Reopen)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
