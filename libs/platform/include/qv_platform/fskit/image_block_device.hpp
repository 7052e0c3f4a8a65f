#pragma once
// A block device made of an image file: the Linux side of the resource
// FSKit hands a file system. Its blocks are the file's whole blocks; its
// name is the file's name.
//
//   auto device = qv_platform::fskit::ImageBlockDevice::open(host, "disk.img");

#include <filesystem>
#include <memory>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/fskit/resource.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform::fskit {

class ImageBlockDevice final : public BlockDeviceResource {
 public:
  static constexpr std::uint64_t kDefaultBlockSize = 4096;

  // Opens the image for reading; fails with the open or stat error.
  [[nodiscard]] static HostResult<std::shared_ptr<ImageBlockDevice>> open(
      std::shared_ptr<HostCalls> host, const std::filesystem::path& image,
      std::uint64_t block_size = kDefaultBlockSize);
  // The image already open as `fd`, which the device takes over: an image
  // with no name on disk (unlinked, or made unnamed) is reached this way.
  // `image` names it in descriptions. Fails with the stat error.
  [[nodiscard]] static HostResult<std::shared_ptr<ImageBlockDevice>> over(
      std::shared_ptr<HostCalls> host, std::filesystem::path image, qv_base::UniqueFd fd,
      std::uint64_t block_size = kDefaultBlockSize);

  [[nodiscard]] std::string description() const override;
  [[nodiscard]] std::uint64_t block_count() const override { return block_count_; }
  [[nodiscard]] std::uint64_t block_size() const override { return block_size_; }
  [[nodiscard]] std::string bsd_name() const override;
  [[nodiscard]] const std::filesystem::path& image() const noexcept { return image_; }
  [[nodiscard]] FsResult<std::size_t> read(std::span<char> buffer, std::uint64_t offset) override;

  ImageBlockDevice(std::shared_ptr<HostCalls> host, std::filesystem::path image,
                   qv_base::UniqueFd fd, std::uint64_t block_count, std::uint64_t block_size);

 private:
  std::shared_ptr<HostCalls> host_;
  std::filesystem::path image_;
  qv_base::UniqueFd fd_;
  std::uint64_t block_count_;
  std::uint64_t block_size_;
};

}  // namespace qv_platform::fskit
