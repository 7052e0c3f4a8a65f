#pragma once
// The image file a mount serves: made new and sparse for each run, with
// the in-memory marker at its start for an in-memory volume and nothing
// for an offloaded one, whose file bytes the image then holds.
//
// A named image is kept once made. A temporary one never has a name on
// disk once it is open (it is made unnamed, or unlinked at once where the
// host's temporary directory cannot make unnamed files), so it goes with
// the last descriptor of it: however the program ends, even killed, it
// leaves nothing behind. It is reached through `fd()` only.
//
//   auto image = VolumeImage::create(host, {.bytes = 1 << 30, .kind = VolumeKind::in_memory});

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_fskit {

struct ImageRequest {
  // None: a temporary image in the host's temporary directory.
  std::optional<std::filesystem::path> path = std::nullopt;
  std::uint64_t bytes = kDefaultImageBytes;
  VolumeKind kind = VolumeKind::in_memory;
};

class VolumeImage {
 public:
  // Makes the image; fails, naming the path, when it exists already or
  // cannot be made or sized. A partly made named image is removed.
  [[nodiscard]] static std::expected<VolumeImage, qv_base::ErrorChain> create(
      std::shared_ptr<qv_platform::HostCalls> host, const ImageRequest& request);

  VolumeImage(VolumeImage&& other) noexcept = default;
  VolumeImage& operator=(VolumeImage&&) = delete;
  VolumeImage(const VolumeImage&) = delete;
  VolumeImage& operator=(const VolumeImage&) = delete;
  ~VolumeImage() = default;

  // The image's path; for a temporary image, the name it is known by in
  // descriptions, which names nothing on disk.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] bool temporary() const noexcept { return temporary_; }
  // The image, open for reading and writing.
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  // "the image /x/disk.img", or "an unnamed temporary image in /tmp".
  [[nodiscard]] std::string description() const;

 private:
  VolumeImage(std::filesystem::path path, bool temporary, qv_base::UniqueFd fd)
      : path_(std::move(path)), temporary_(temporary), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  bool temporary_ = false;
  qv_base::UniqueFd fd_;
};

}  // namespace quorvelfs_fskit
