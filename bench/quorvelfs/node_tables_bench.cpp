// Node tables: a table copy (a snapshot) must cost the same for 10^3 and
// 10^6 entries, and lookups and single-entry updates must stay within a small
// factor of std::unordered_map. Each benchmark measures both sides in the
// same run and reports the ratio as a counter.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "quorvelfs_core/node_tables.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using quorvelfs_core::Node;
// The persistent map every node table is built on, with one shared node.
using NodeTable = quorvelfs_core::PersistentMap<std::shared_ptr<Node>>;

NodeTable make_table(std::uint64_t entries, const std::shared_ptr<Node>& node) {
  NodeTable table;
  for (std::uint64_t id = 3; id < entries + 3; ++id)
    table.insert(id, node);
  return table;
}

void BM_TableCopy_1e6_vs_1e3(benchmark::State& state) {
  const auto node = std::make_shared<Node>();
  const NodeTable small = make_table(1'000, node);
  const NodeTable large = make_table(1'000'000, node);
  constexpr int kCopies = 1000;
  double small_seconds = 0;
  double large_seconds = 0;
  for (auto _ : state) {
    small_seconds += seconds_of([&] {
      for (int i = 0; i < kCopies; ++i) {
        NodeTable copy = small;
        benchmark::DoNotOptimize(copy);
      }
    });
    large_seconds += seconds_of([&] {
      for (int i = 0; i < kCopies; ++i) {
        NodeTable copy = large;
        benchmark::DoNotOptimize(copy);
      }
    });
  }
  state.counters["copy_ratio"] = large_seconds / small_seconds;
  state.counters["ns_per_copy_1e6"] =
      large_seconds * 1e9 / (static_cast<double>(state.iterations()) * kCopies);
}
BENCHMARK(BM_TableCopy_1e6_vs_1e3);

std::vector<std::uint64_t> random_ids(std::size_t count, std::uint64_t entries) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> ids(count);
  for (auto& id : ids)
    id = 3 + random() % entries;
  return ids;
}

void BM_Lookup_vs_UnorderedMap(benchmark::State& state) {
  constexpr std::uint64_t kEntries = 1'000'000;
  const auto node = std::make_shared<Node>();
  const NodeTable table = make_table(kEntries, node);
  std::unordered_map<std::uint64_t, std::shared_ptr<Node>> baseline;
  for (std::uint64_t id = 3; id < kEntries + 3; ++id)
    baseline.emplace(id, node);
  const auto ids = random_ids(100'000, kEntries);
  double table_seconds = 0;
  double baseline_seconds = 0;
  for (auto _ : state) {
    table_seconds += seconds_of([&] {
      for (std::uint64_t id : ids)
        benchmark::DoNotOptimize(table.find(id));
    });
    baseline_seconds += seconds_of([&] {
      for (std::uint64_t id : ids)
        benchmark::DoNotOptimize(baseline.find(id));
    });
  }
  state.counters["lookup_ratio"] = table_seconds / baseline_seconds;
}
BENCHMARK(BM_Lookup_vs_UnorderedMap);

// Overwrites one entry at a time. The persistent side runs in two states: a
// table of its own (updates in place) and a table freshly copied before each
// batch (every update copies its path, as after a snapshot).
void BM_Update_vs_UnorderedMap(benchmark::State& state) {
  constexpr std::uint64_t kEntries = 1'000'000;
  const auto node = std::make_shared<Node>();
  NodeTable table = make_table(kEntries, node);
  std::unordered_map<std::uint64_t, std::shared_ptr<Node>> baseline;
  for (std::uint64_t id = 3; id < kEntries + 3; ++id)
    baseline.emplace(id, node);
  const auto ids = random_ids(10'000, kEntries);
  const auto other = std::make_shared<Node>();
  double table_seconds = 0;
  double shared_seconds = 0;
  double baseline_seconds = 0;
  for (auto _ : state) {
    table_seconds += seconds_of([&] {
      for (std::uint64_t id : ids)
        table.insert(id, other);
    });
    const NodeTable snapshot = table;
    shared_seconds += seconds_of([&] {
      for (std::uint64_t id : ids)
        table.insert(id, node);
    });
    baseline_seconds += seconds_of([&] {
      for (std::uint64_t id : ids)
        baseline.insert_or_assign(id, other);
    });
  }
  state.counters["update_ratio"] = table_seconds / baseline_seconds;
  state.counters["update_after_copy_ratio"] = shared_seconds / baseline_seconds;
}
BENCHMARK(BM_Update_vs_UnorderedMap);

}  // namespace
