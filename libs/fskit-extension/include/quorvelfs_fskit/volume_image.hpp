#pragma once
// The image file a mount serves: made new and sparse for each run, with
// the in-memory marker at its start for an in-memory volume and nothing
// for an offloaded one, whose file bytes the image then holds. A temporary
// image is removed when its owner goes; a named one is kept.
//
//   auto image = VolumeImage::create(host, {.bytes = 1 << 30, .kind = VolumeKind::in_memory});

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_fskit {

struct ImageRequest {
  // None: a fresh name in the host's temporary directory.
  std::optional<std::filesystem::path> path = std::nullopt;
  std::uint64_t bytes = kDefaultImageBytes;
  VolumeKind kind = VolumeKind::in_memory;
};

class VolumeImage {
 public:
  // Makes the image; fails, naming the path, when it exists already or
  // cannot be made or sized. A partly made image is removed.
  [[nodiscard]] static std::expected<VolumeImage, std::string> create(
      std::shared_ptr<qv_platform::HostCalls> host, const ImageRequest& request);

  VolumeImage(VolumeImage&& other) noexcept;
  VolumeImage& operator=(VolumeImage&&) = delete;
  VolumeImage(const VolumeImage&) = delete;
  VolumeImage& operator=(const VolumeImage&) = delete;
  ~VolumeImage();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] bool temporary() const noexcept { return temporary_; }

 private:
  VolumeImage(std::shared_ptr<qv_platform::HostCalls> host, std::filesystem::path path,
              bool temporary)
      : host_(std::move(host)), path_(std::move(path)), temporary_(temporary) {}

  std::shared_ptr<qv_platform::HostCalls> host_;
  std::filesystem::path path_;
  bool temporary_ = false;
  bool remove_when_dropped_ = true;  // false once moved from
};

}  // namespace quorvelfs_fskit
