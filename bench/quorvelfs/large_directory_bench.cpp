// Making, finding and removing names in a directory of tens of thousands
// against one of a hundred, for a caller whose permissions are checked, as
// every caller of a mounted volume is: the ratio must stay near 1 as the
// large directory grows. Each request checks the directory it changes, and
// that check must not cost the directory's size. The two directories take
// turns in short runs, so a burst of load on a shared machine falls on
// both sides alike.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::cpu_seconds_of;
using quorvelfs_core::FsConfig;
using quorvelfs_core::NodeId;
using quorvelfs_core::vfs::FsCore;

constexpr quorvelfs_core::vfs::Pid kUser = 4242;
constexpr NodeId kRootNode = 3;
constexpr int kOperations = 1'000;
constexpr int kTurn = 50;
constexpr long kSmallEntries = 100;

struct Directory {
  std::string path;
  NodeId node = 0;
  double seconds = 0;
};

// An engine enforcing permissions, with a user's process registered.
std::unique_ptr<FsCore> checking_core() {
  FsConfig config;
  config.track_events = false;
  config.security.enforce_posix_permissions = true;
  auto core = std::move(FsCore::create_with_storage(
                            config, std::make_shared<quorvelfs_core::storage::InMemoryBackend>())
                            .value());
  core->register_process_with_groups(kUser, kUser, 0, 0, {});
  return core;
}

// A directory of the user's at "/<name>" holding `entries` files.
Directory filled_directory(FsCore& core, const std::string& name, long entries) {
  Directory directory{"/" + name};
  static_cast<void>(core.mkdir(kUser, directory.path, 0755).value());
  for (long i = 0; i < entries; ++i)
    static_cast<void>(
        core.mknod(kUser, directory.path + "/Entry-" + std::to_string(i), 0100644, 0).value());
  directory.node = core.getattr_in(kUser, kRootNode, name).value().value().node;
  return directory;
}

// One round on a directory: a name made by path, looked up by the
// directory's node, a directory made and removed by node, and the name
// removed by path, so the directory ends the size it began.
void round_in(FsCore& core, const Directory& directory, const std::string& name) {
  static_cast<void>(core.mknod(kUser, directory.path + "/" + name, 0100644, 0).value());
  benchmark::DoNotOptimize(core.getattr_in(kUser, directory.node, name));
  benchmark::DoNotOptimize(core.getattr_in(kUser, directory.node, "missing-" + name));
  static_cast<void>(core.mkdir_in(kUser, directory.node, "dir-" + name, 0755).value().value());
  static_cast<void>(core.rmdir_in(kUser, directory.node, "dir-" + name).value().value());
  static_cast<void>(core.unlink(kUser, directory.path + "/" + name).value());
}

void BM_NamesInLargeDirectoryOverSmall(benchmark::State& state) {
  const std::unique_ptr<FsCore> core = checking_core();
  std::array<Directory, 2> directories{filled_directory(*core, "large", state.range(0)),
                                       filled_directory(*core, "small", kSmallEntries)};
  for (auto _ : state) {
    for (int first = 0; first < kOperations; first += kTurn) {
      for (Directory& directory : directories) {
        directory.seconds += cpu_seconds_of([&] {
          for (int i = first; i < first + kTurn; ++i)
            round_in(*core, directory, "new-" + std::to_string(i));
        });
      }
    }
  }
  const double rounds = static_cast<double>(state.iterations()) * kOperations;
  state.counters["large_over_small"] = directories[0].seconds / directories[1].seconds;
  state.counters["us_per_round_large"] = directories[0].seconds * 1e6 / rounds;
  state.counters["us_per_round_small"] = directories[1].seconds * 1e6 / rounds;
}
BENCHMARK(BM_NamesInLargeDirectoryOverSmall)->Arg(10'000)->Arg(30'000)->Iterations(3);

}  // namespace
