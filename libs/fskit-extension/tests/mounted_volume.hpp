#pragma once
// A volume loaded from an in-memory image and served through a real FUSE
// mount in the test's own process, for the tests of whole mounts.

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/unary.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_platform/fskit/fuse_mount.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/fskit_fakes.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "scripted_core_calls.hpp"

namespace quorvelfs_fskit::testing {

// An image file of `blocks` blocks of 4096 bytes, starting with `head`.
inline void write_image(const std::filesystem::path& path, std::size_t blocks,
                        const std::string& head) {
  std::string bytes(blocks * 4096, '\0');
  bytes.replace(0, head.size(), head);
  std::ofstream(path, std::ios::binary) << bytes;
}

// A volume loaded from an image with the in-memory marker and mounted in
// this process; unmounted when it goes.
class MountedVolume {
 public:
  explicit MountedVolume(std::size_t blocks,
                         qv_platform::fskit::FuseMountOptions options = {.fs_name = "volume.img"}) {
    const std::filesystem::path image = dir_.path() / "volume.img";
    write_image(image, blocks, std::string(kInMemoryBackstoreMarker));
    std::filesystem::create_directory(mount_point());
    auto device =
        qv_platform::fskit::ImageBlockDevice::open(qv_platform::posix_host_calls(), image);
    if (!device)
      throw std::runtime_error(device.error().text());
    qv_testkit::ReplyRecorder<std::shared_ptr<qv_platform::fskit::Volume>> loaded;
    unary_.load_resource(*device, {}, loaded.reply());
    volume_ = std::dynamic_pointer_cast<QuorvelFsVolume>(loaded.result().value());
    auto mounted = qv_platform::fskit::FuseMount::mount(volume_, volume_->root(), mount_point(),
                                                        std::move(options));
    if (!mounted)
      throw std::runtime_error(mounted.error().text());
    mount_ = std::move(*mounted);
  }

  [[nodiscard]] std::filesystem::path mount_point() const { return dir_.path() / "mnt"; }
  [[nodiscard]] QuorvelFsVolume& volume() const { return *volume_; }
  // Every call the volume made of the C interface.
  [[nodiscard]] const ScriptedCoreCalls& core() const { return core_; }
  [[nodiscard]] ScriptedCoreCalls& core() { return core_; }
  [[nodiscard]] std::size_t directory_handles_open() const {
    return mount_->directory_handles_open();
  }

  // The engine's own view of the root, asked directly through the C interface.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> engine_mode_and_owner() const {
    std::uint32_t pid = 0;
    EXPECT_EQ(qf_register_process(volume_->core_handle(), 7, 0, 0, 0, &pid), 0);
    std::array<std::uint8_t, QF_ATTRIBUTES_SIZE> record{};
    EXPECT_EQ(qf_getattr(volume_->core_handle(), pid, "/", record.data(), record.size()), 0);
    const auto u32 = [&](std::size_t at) {
      return std::uint32_t(record[at]) | std::uint32_t(record[at + 1]) << 8 |
             std::uint32_t(record[at + 2]) << 16 | std::uint32_t(record[at + 3]) << 24;
    };
    return {u32(9), u32(13)};
  }

 private:
  qv_testkit::TempDir dir_{"quorvelfs-mount"};
  ScriptedCoreCalls core_;
  QuorvelFsUnary unary_{[&] {
    ExtensionServices services = ExtensionServices::production();
    services.core = core_;
    services.debug_directory = dir_.path();
    return services;
  }()};
  std::shared_ptr<QuorvelFsVolume> volume_;
  std::unique_ptr<qv_platform::fskit::FuseMount> mount_;  // last: unmounted before the rest goes
};

}  // namespace quorvelfs_fskit::testing
