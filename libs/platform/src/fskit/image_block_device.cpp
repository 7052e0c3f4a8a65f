/*
 * Presents an image file, opened read-only, as a block device. Opening by path gets a descriptor
 * and passes it on to the step that takes one already open; that step derives the block count from
 * the file's size and builds the device, which then owns the descriptor. Reads go by byte offset
 * and are not checked against the block count.
 */
#include "qv_platform/fskit/image_block_device.hpp"

#include <fcntl.h>

#include "qv_base/try.hpp"

namespace qv_platform::fskit {

HostResult<std::shared_ptr<ImageBlockDevice>> ImageBlockDevice::open(
    std::shared_ptr<HostCalls> host, const std::filesystem::path& image, std::uint64_t block_size) {
  qv_base::UniqueFd fd = QV_TRY(host->open(image, O_RDONLY | O_CLOEXEC));
  return over(std::move(host), image, std::move(fd), block_size);
}

HostResult<std::shared_ptr<ImageBlockDevice>> ImageBlockDevice::over(
    std::shared_ptr<HostCalls> host, std::filesystem::path image, qv_base::UniqueFd fd,
    std::uint64_t block_size) {
  const struct ::stat info = QV_TRY(host->fstat(fd.get()));
  // Rounds down: a 10000-byte image with 4096-byte blocks counts 2, leaving out the last 1808
  // bytes. The block size must not be zero.
  const auto block_count = static_cast<std::uint64_t>(info.st_size) / block_size;
  return std::make_shared<ImageBlockDevice>(std::move(host), std::move(image), std::move(fd),
                                            block_count, block_size);
}

ImageBlockDevice::ImageBlockDevice(std::shared_ptr<HostCalls> host, std::filesystem::path image,
                                   qv_base::UniqueFd fd, std::uint64_t block_count,
                                   std::uint64_t block_size)
    : host_(std::move(host)),
      image_(std::move(image)),
      fd_(std::move(fd)),
      block_count_(block_count),
      block_size_(block_size) {}

std::string ImageBlockDevice::description() const {
  return "image " + image_.string();
}

std::string ImageBlockDevice::bsd_name() const {
  return image_.filename().string();
}

FsResult<std::size_t> ImageBlockDevice::read(std::span<char> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const auto count = host_->pread(fd_.get(), buffer.subspan(done), offset + done);
    if (!count) {
      FsError error = error_for_posix(count.error().code);
      error.description = count.error().text();
      return std::unexpected(std::move(error));
    }
    // The end of the image: the caller gets the shorter count, not an error.
    if (*count == 0)
      break;
    done += *count;
  }
  return done;
}

}  // namespace qv_platform::fskit
