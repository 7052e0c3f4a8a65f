// The mounted volume's floor: `stat` and `statfs` of the mount root served
// by the extension over FUSE, each against the same call on a tmpfs
// directory, timed alternately in the same run and reported as ratios; and
// a small-file workload (create, write 4 KiB and close many files, read
// them back, `ls -lR`) on the mount against tmpfs and against
// fuse-overlayfs over tmpfs directories.
// Needs /dev/fuse and the right to mount (root here); skipped otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "alternate.hpp"
#include "bench_mount.hpp"

namespace {

namespace fs = std::filesystem;
using quorvelfs_bench::BenchMount;
using quorvelfs_bench::skip_without_mount;

constexpr int kCallsPerRun = 1000;
constexpr int kWorkloadFiles = 10000;
constexpr std::size_t kFileBytes = 4096;

void BM_StatOfMountRoot_VsTmpfs(benchmark::State& state) {
  const BenchMount mount;
  if (skip_without_mount(state, mount))
    return;
  const std::string root = mount.mount_point();
  const std::string baseline = mount.tmpfs();
  const auto stat_calls = [](const std::string& path) {
    for (int i = 0; i < kCallsPerRun; ++i) {
      struct ::stat info {};
      benchmark::DoNotOptimize(::stat(path.c_str(), &info));
    }
  };
  qv_mux_bench::time_alternately(
      state, 5, [&] { stat_calls(root); }, [&] { stat_calls(baseline); },
      {"mount_stat_runs_per_s", "tmpfs_stat_runs_per_s", "mount_vs_tmpfs_stat_ratio"});
}
BENCHMARK(BM_StatOfMountRoot_VsTmpfs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatfsOfMountRoot_VsTmpfs(benchmark::State& state) {
  const BenchMount mount;
  if (skip_without_mount(state, mount))
    return;
  const std::string root = mount.mount_point();
  const std::string baseline = mount.tmpfs();
  const auto statfs_calls = [](const std::string& path) {
    for (int i = 0; i < kCallsPerRun; ++i) {
      struct ::statvfs info {};
      benchmark::DoNotOptimize(::statvfs(path.c_str(), &info));
    }
  };
  qv_mux_bench::time_alternately(
      state, 5, [&] { statfs_calls(root); }, [&] { statfs_calls(baseline); },
      {"mount_statfs_runs_per_s", "tmpfs_statfs_runs_per_s", "mount_vs_tmpfs_statfs_ratio"});
}
BENCHMARK(BM_StatfsOfMountRoot_VsTmpfs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Creates, writes and closes the workload's files under `root`, reads them
// all back and lists the tree with `ls -lR`; the tree is removed after.
void file_workload(const fs::path& root) {
  const fs::path tree = root / "work";
  fs::create_directory(tree);
  const std::string block(kFileBytes, 'q');
  for (int i = 0; i < kWorkloadFiles; ++i) {
    const std::string path = (tree / ("f" + std::to_string(i))).string();
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(file, block.data(), block.size()));
    ::close(file);
  }
  std::string back(kFileBytes, '\0');
  for (int i = 0; i < kWorkloadFiles; ++i) {
    const std::string path = (tree / ("f" + std::to_string(i))).string();
    const int file = ::open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(file, back.data(), back.size()));
    ::close(file);
  }
  benchmark::DoNotOptimize(std::system(("ls -lR '" + tree.string() + "' > /dev/null").c_str()));
  std::error_code ignored;
  fs::remove_all(tree, ignored);
}

// fuse-overlayfs over a lower and an upper directory on tmpfs, mounted for
// the benchmark's life.
class OverlayMount {
 public:
  explicit OverlayMount(const fs::path& scratch) : merged_(scratch / "merged") {
    for (const char* name : {"lower", "upper", "work", "merged"})
      fs::create_directory(scratch / name);
    const std::string command = "fuse-overlayfs -o lowerdir=" + (scratch / "lower").string() +
                                ",upperdir=" + (scratch / "upper").string() +
                                ",workdir=" + (scratch / "work").string() + " " + merged_.string() +
                                " 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;
  ~OverlayMount() {
    if (mounted_)
      benchmark::DoNotOptimize(std::system(("umount '" + merged_.string() + "'").c_str()));
  }
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const fs::path& merged() const { return merged_; }

 private:
  fs::path merged_;
  bool mounted_ = false;
};

void BM_SmallFiles_VsTmpfs(benchmark::State& state) {
  const BenchMount mount;
  if (skip_without_mount(state, mount))
    return;
  qv_mux_bench::time_alternately(
      state, 1, [&] { file_workload(mount.mount_point()); }, [&] { file_workload(mount.tmpfs()); },
      {"mount_workloads_per_s", "tmpfs_workloads_per_s", "mount_vs_tmpfs_files_ratio"});
}
BENCHMARK(BM_SmallFiles_VsTmpfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SmallFiles_VsFuseOverlayfs(benchmark::State& state) {
  const BenchMount mount;
  if (skip_without_mount(state, mount))
    return;
  const OverlayMount overlay(mount.tmpfs());
  if (!overlay.mounted()) {
    state.SkipWithError("fuse-overlayfs could not mount (is it installed?)");
    return;
  }
  qv_mux_bench::time_alternately(
      state, 1, [&] { file_workload(mount.mount_point()); },
      [&] { file_workload(overlay.merged()); },
      {"mount_workloads_per_s", "overlay_workloads_per_s", "mount_vs_fuse_overlayfs_files_ratio"});
}
BENCHMARK(BM_SmallFiles_VsFuseOverlayfs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
