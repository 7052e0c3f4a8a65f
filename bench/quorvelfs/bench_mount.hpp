#pragma once
// A volume over a fresh image with the in-memory marker, loaded by the
// extension and served through FUSE under a scratch directory, beside a
// tmpfs directory for baselines. Needs /dev/fuse and the right to mount.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "quorvelfs_fskit/unary.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_platform/fskit/fuse_mount.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_testkit/fskit_fakes.hpp"

namespace quorvelfs_bench {

namespace fs = std::filesystem;
namespace fskit = qv_platform::fskit;

// A volume over a fresh marked image, mounted under a scratch directory,
// beside a tmpfs directory for the baseline.
class BenchMount {
 public:
  // `image_blocks` blocks of 4096 bytes; all but the first stay a hole.
  explicit BenchMount(std::uintmax_t image_blocks = 65536) {
    char scratch[] = "/tmp/quorvelfs-bench-XXXXXX";
    if (::mkdtemp(scratch) == nullptr)
      return;
    dir_ = scratch;
    char shm[] = "/dev/shm/quorvelfs-bench-XXXXXX";
    if (::mkdtemp(shm) == nullptr)
      return;
    tmpfs_ = shm;
    const fs::path image = dir_ / "volume.img";
    { std::ofstream(image, std::ios::binary) << quorvelfs_fskit::kInMemoryBackstoreMarker; }
    // Room for the file workload; the rest of the image stays a hole.
    fs::resize_file(image, image_blocks * 4096);
    fs::create_directory(mount_point());
    auto device = fskit::ImageBlockDevice::open(qv_platform::posix_host_calls(), image);
    if (!device)
      return;
    qv_testkit::ReplyRecorder<std::shared_ptr<fskit::Volume>> loaded;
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
  [[nodiscard]] std::uint64_t core_handle() const { return volume_->core_handle(); }

 private:
  fs::path dir_;
  fs::path tmpfs_;
  std::string error_ = "could not prepare the image or load its volume";
  quorvelfs_fskit::QuorvelFsUnary unary_{quorvelfs_fskit::ExtensionServices::production()};
  std::shared_ptr<quorvelfs_fskit::QuorvelFsVolume> volume_;
  std::unique_ptr<fskit::FuseMount> mount_;
};

inline bool skip_without_mount(benchmark::State& state, const BenchMount& mount) {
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

}  // namespace quorvelfs_bench
