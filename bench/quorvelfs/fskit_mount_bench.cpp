// The mounted volume's floor: `stat` and `statfs` of the mount root served
// by the extension over FUSE, each against the same call on a tmpfs
// directory, timed alternately in the same run and reported as ratios.
// Needs /dev/fuse and the right to mount (root here); skipped otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "alternate.hpp"
#include "quorvelfs_fskit/unary.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_platform/fskit/fuse_mount.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_platform/fskit/recording_fake.hpp"

namespace {

namespace fs = std::filesystem;
namespace fskit = qv_platform::fskit;

constexpr int kCallsPerRun = 1000;

// A volume over a fresh marked image, mounted under a scratch directory,
// beside a tmpfs directory for the baseline.
class BenchMount {
 public:
  BenchMount() {
    char scratch[] = "/tmp/quorvelfs-bench-XXXXXX";
    if (::mkdtemp(scratch) == nullptr)
      return;
    dir_ = scratch;
    char shm[] = "/dev/shm/quorvelfs-bench-XXXXXX";
    if (::mkdtemp(shm) == nullptr)
      return;
    tmpfs_ = shm;
    const fs::path image = dir_ / "volume.img";
    {
      std::string bytes(64 * 4096, '\0');
      bytes.replace(0, quorvelfs_fskit::kInMemoryBackstoreMarker.size(),
                    quorvelfs_fskit::kInMemoryBackstoreMarker);
      std::ofstream(image, std::ios::binary) << bytes;
    }
    fs::create_directory(mount_point());
    auto device = fskit::ImageBlockDevice::open(qv_platform::posix_host_calls(), image);
    if (!device)
      return;
    fskit::ReplyRecorder<std::shared_ptr<fskit::Volume>> loaded;
    unary_.load_resource(*device, {}, loaded.reply());
    if (!loaded.succeeded())
      return;
    volume_ = std::dynamic_pointer_cast<quorvelfs_fskit::QuorvelFsVolume>(*loaded.result());
    auto mounted = fskit::FuseMount::mount(volume_, volume_->root(), mount_point());
    if (!mounted) {
      error_ = mounted.error().text();
      return;
    }
    mount_ = std::move(*mounted);
  }
  BenchMount(const BenchMount&) = delete;
  BenchMount& operator=(const BenchMount&) = delete;
  ~BenchMount() {
    mount_.reset();
    std::error_code ignored;
    if (!dir_.empty())
      fs::remove_all(dir_, ignored);
    if (!tmpfs_.empty())
      fs::remove_all(tmpfs_, ignored);
  }

  [[nodiscard]] bool ready() const { return mount_ != nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] fs::path mount_point() const { return dir_ / "mnt"; }
  [[nodiscard]] const fs::path& tmpfs() const { return tmpfs_; }

 private:
  fs::path dir_;
  fs::path tmpfs_;
  std::string error_ = "could not prepare the image or load its volume";
  quorvelfs_fskit::QuorvelFsUnary unary_{quorvelfs_fskit::ExtensionServices::production()};
  std::shared_ptr<quorvelfs_fskit::QuorvelFsVolume> volume_;
  std::unique_ptr<fskit::FuseMount> mount_;
};

bool skip_without_mount(benchmark::State& state, const BenchMount& mount) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
    state.SkipWithError("needs /dev/fuse and root to mount");
    return true;
  }
  if (!mount.ready()) {
    state.SkipWithError(mount.error().c_str());
    return true;
  }
  return false;
}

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

}  // namespace
