// The metadata store against plain SQLite, both measured in the same run:
// a commit of N changed file nodes against a bare loop inserting N rows of
// the same size in one transaction under the same pragmas (ratio below 6),
// and loading 10^5 nodes spread over a chain of 1,000 snapshot scopes
// against the same nodes in one scope (ratio below 2, from structural
// sharing). The nodes go to the scopes in two ways: each scope a run of
// consecutive ids, as files made between two snapshots are; and each scope
// every 1,000th id, as edits scattered over an old tree are.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "quorvelfs_core/persist/records.hpp"
#include "quorvelfs_core/persist/store.hpp"
#include "quorvelfs_core/persistence.hpp"
#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using quorvelfs_core::Branch;
using quorvelfs_core::BranchId;
using quorvelfs_core::kRootNodeId;
using quorvelfs_core::Node;
using quorvelfs_core::NodeId;
using quorvelfs_core::NodeTables;
using quorvelfs_core::persist::Store;

constexpr std::string_view kFingerprint = "case=Sensitive;lower=None;visible=None";
const BranchId kMain{0};

Node file_node(NodeId id, std::uint32_t mode) {
  Node node;
  node.id = id;
  node.kind = Node::File{{{"", Node::Stream{id, 4096, true}}}};
  node.mode = 0100000 | mode;
  node.nlink = 1;
  node.times = {1700000000, 1700000000, 1700000000, 1700000000};
  return node;
}

Store store_with_default_branch(const std::filesystem::path& directory) {
  Store store = std::move(Store::open(directory, kFingerprint).value().store);
  Branch main;
  main.root = kRootNodeId;
  (void)store.create_branch(main, std::nullopt, kRootNodeId + 1);
  return store;
}

// A connection of our own to a database file, opened as the store opens its own.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    nullptr);
    run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
  }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  ~RawDatabase() { sqlite3_close(connection_); }

  void run(const std::string& sql) {
    sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  [[nodiscard]] sqlite3* get() const { return connection_; }

 private:
  sqlite3* connection_ = nullptr;
};

void BM_Commit_vs_BareInserts(benchmark::State& state) {
  const auto count = static_cast<NodeId>(state.range(0));
  qv_testkit::TempDir temp("qv-store-bench");
  quorvelfs_core::PersistedState shared{
      std::make_shared<quorvelfs_core::vfs::Guarded<NodeTables>>(),
      std::make_shared<quorvelfs_core::vfs::Guarded<quorvelfs_core::vfs::BranchStore::BranchMap>>(),
      std::make_shared<std::atomic<std::uint64_t>>(kRootNodeId + 1 + count),
      std::make_shared<quorvelfs_core::storage::InMemoryBackend>()};
  shared.node_tables->lock()->enable_tracking();
  shared.branches->lock()->emplace(kMain, Branch{});
  // The committer never passes on its own within a run.
  auto persistence = quorvelfs_core::Persistence::start(
                         store_with_default_branch(temp.path() / "store"), shared,
                         std::make_unique<quorvelfs_core::IntervalPacer>(std::chrono::hours(1)))
                         .value();

  RawDatabase bare(temp.path() / "bare.sqlite");
  bare.run(
      "CREATE TABLE rows (scope TEXT NOT NULL, node INTEGER NOT NULL, data TEXT, "
      "PRIMARY KEY (scope, node))");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(bare.get(),
                     "INSERT INTO rows(scope, node, data) VALUES (?1, ?2, ?3) ON CONFLICT(scope, "
                     "node) DO UPDATE SET data = excluded.data",
                     -1, &insert, nullptr);

  double commit_seconds = 0;
  double bare_seconds = 0;
  std::uint32_t round = 0;
  for (auto _ : state) {
    ++round;
    {
      auto tables = shared.node_tables->lock();
      for (NodeId id = kRootNodeId + 1; id <= kRootNodeId + count; ++id)
        tables->insert(kMain, id, file_node(id, round));
    }
    commit_seconds += seconds_of([&] { (void)persistence->commit(); });

    const std::string data = quorvelfs_core::persist::encode_node(file_node(7, round)).value();
    bare_seconds += seconds_of([&] {
      bare.run("BEGIN");
      for (NodeId id = kRootNodeId + 1; id <= kRootNodeId + count; ++id) {
        sqlite3_bind_text(insert, 1, "b:0000000000000000", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id));
        sqlite3_bind_text(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      bare.run("COMMIT");
    });
  }
  sqlite3_finalize(insert);
  persistence->stop();
  state.counters["commit_ratio"] = commit_seconds / bare_seconds;
  state.counters["us_per_node"] =
      commit_seconds * 1e6 / (static_cast<double>(state.iterations()) * static_cast<double>(count));
}
BENCHMARK(BM_Commit_vs_BareInserts)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

constexpr NodeId kLoadedNodes = 100'000;
constexpr NodeId kChainScopes = 1'000;

// How a store's rows are spread over its scopes.
enum class Spread {
  one_scope,      // all in the default branch
  runs_of_ids,    // scope i holds ids (i - 1) * 100 + 4 to i * 100 + 3
  scattered_ids,  // scope i holds the ids that leave i - 1 when divided by 1,000
};

// A store holding kLoadedNodes file nodes in the default branch; spread
// other than over one scope, the rows lie evenly over a chain of snapshot
// scopes under the branch, as a long history of snapshots leaves them.
Store store_for_load(const std::filesystem::path& directory, Spread spread) {
  {
    Store store = store_with_default_branch(directory);
    std::vector<NodeTables::Change> changes;
    for (NodeId id = kRootNodeId + 1; id <= kRootNodeId + kLoadedNodes; ++id)
      changes.push_back({kMain, id, file_node(id, 0644)});
    auto transaction = store.txn().value();
    (void)store.write_objects(changes, {});
    (void)transaction.commit();
  }
  if (spread != Spread::one_scope) {
    RawDatabase database(directory / "meta.sqlite");
    const std::string per_scope = std::to_string(kLoadedNodes / kChainScopes);
    const std::string scopes = std::to_string(kChainScopes);
    const std::string snapshot_record =
        quorvelfs_core::persist::encode_snapshot(quorvelfs_core::Snapshot{}).value();
    database.run("BEGIN");
    // Scope i lies over scope i + 1; the branch over scope 1.
    database.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 scopes + ") INSERT INTO scopes SELECT printf('s:%032x', i), CASE WHEN i < " +
                 scopes + " THEN printf('s:%032x', i + 1) END FROM n");
    database.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 scopes + ") INSERT INTO snapshots SELECT printf('%032x', i), '" + snapshot_record +
                 "' FROM n");
    database.run(
        "UPDATE scopes SET base = printf('s:%032x', 1) WHERE scope = "
        "'b:0000000000000000'");
    const std::string scope_of_node = spread == Spread::runs_of_ids
                                          ? "((node - 4) / " + per_scope + ") + 1"
                                          : "((node - 4) % " + scopes + ") + 1";
    database.run("UPDATE objects SET scope = printf('s:%032x', " + scope_of_node + ")");
    database.run("COMMIT");
  }
  return std::move(Store::open(directory, kFingerprint).value().store);
}

// Loads of the one-scope store and of a chained one, taken in turns.
void time_chain_against_one_scope(benchmark::State& state, Spread chain_spread,
                                  const char* ratio_name) {
  qv_testkit::TempDir temp("qv-store-bench");
  Store flat = store_for_load(temp.path() / "flat", Spread::one_scope);
  Store chained = store_for_load(temp.path() / "chained", chain_spread);
  NodeTables maker;
  double flat_seconds = 0;
  double chained_seconds = 0;
  for (auto _ : state) {
    flat_seconds += seconds_of([&] { benchmark::DoNotOptimize(flat.load(maker)); });
    chained_seconds += seconds_of([&] { benchmark::DoNotOptimize(chained.load(maker)); });
  }
  state.counters[ratio_name] = chained_seconds / flat_seconds;
}

void BM_LoadChain_vs_OneScope(benchmark::State& state) {
  time_chain_against_one_scope(state, Spread::runs_of_ids, "load_chain_ratio");
}
BENCHMARK(BM_LoadChain_vs_OneScope)->Unit(benchmark::kMillisecond);

void BM_LoadScatteredChain_vs_OneScope(benchmark::State& state) {
  time_chain_against_one_scope(state, Spread::scattered_ids, "load_scattered_chain_ratio");
}
BENCHMARK(BM_LoadScatteredChain_vs_OneScope)->Unit(benchmark::kMillisecond);

}  // namespace
