// The engine's per-file cost: creating, statting, writing and unlinking
// 10^4 files through the engine, against the same loop of system calls on a
// tmpfs directory, both timed in the same run and reported as a ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using quorvelfs_core::FsConfig;
using quorvelfs_core::OpenOptions;
using quorvelfs_core::vfs::FsCore;

// Both loops and the per-file divisors below use this count, so changing it keeps the two sides
// comparable.
constexpr int kFiles = 10'000;
constexpr std::string_view kBytes =
    "sixty-four bytes of file content, enough to need a blob of its own";

// A directory on tmpfs, the host's own memory file system.
std::filesystem::path tmpfs_directory() {
  // Without `/dev/shm` the baseline runs in the ordinary temporary directory, so the host figures
  // then describe whatever file system holds that.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  // `mkdtemp` overwrites the six trailing X's in place, so the pattern has to be a writable
  // string.
  std::string pattern = (base / "quorvelfs-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Each file is unlinked before the next is made, so the directory never grows and the next
// iteration can use the same names again.
void engine_loop(FsCore& core, const std::string& directory) {
  OpenOptions options;
  options.read = options.write = true;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = directory + "/f" + std::to_string(i);
    const auto handle = core.create(1, path, options).value();
    benchmark::DoNotOptimize(core.getattr(1, path).value());
    benchmark::DoNotOptimize(core.write(1, handle, 0, kBytes).value());
    static_cast<void>(core.close(1, handle));
    static_cast<void>(core.unlink(1, path));
  }
}

// Mirrors `engine_loop` call for call, building the path inside the loop too, so that cost falls
// on both sides.
void host_loop(const std::filesystem::path& directory) {
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = (directory / ("f" + std::to_string(i))).string();
    // `O_EXCL` refuses an existing name, so this relies on the unlink that ends each pass.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat status {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &status));
    benchmark::DoNotOptimize(::write(fd, kBytes.data(), kBytes.size()));
    ::close(fd);
    ::unlink(path.c_str());
  }
}

void BM_CreateStatWriteUnlink_EngineVsTmpfs(benchmark::State& state) {
  FsConfig config;
  config.track_events = false;
  auto core = std::move(FsCore::create_with_storage(
                            config, std::make_shared<quorvelfs_core::storage::InMemoryBackend>())
                            .value());
  // `engine_loop` creates its files under this directory, which must exist first.
  static_cast<void>(core->mkdir(1, "/bench", 0755));
  const std::filesystem::path host = tmpfs_directory();
  double engine_seconds = 0;
  double host_seconds = 0;
  for (auto _ : state) {
    // The sides run back to back in each iteration, so slow drift in the machine's load touches
    // both sums.
    engine_seconds += seconds_of([&] { engine_loop(*core, "/bench"); });
    host_seconds += seconds_of([&] { host_loop(host); });
  }
  // A ratio of summed times, not a mean of ratios; above 1 the engine is the slower.
  state.counters["engine_vs_tmpfs_ratio"] = engine_seconds / host_seconds;
  // Five iterations make 50,000 files, so 0.5 s in total would read as 10 microseconds per file.
  state.counters["us_per_file_engine"] =
      engine_seconds * 1e6 / (static_cast<double>(state.iterations()) * kFiles);
  state.counters["us_per_file_tmpfs"] =
      host_seconds * 1e6 / (static_cast<double>(state.iterations()) * kFiles);
  // The host directory outlives the process unless removed here.
  std::filesystem::remove_all(host);
}
BENCHMARK(BM_CreateStatWriteUnlink_EngineVsTmpfs)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
