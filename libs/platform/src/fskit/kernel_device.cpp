/*
 * Reads and writes byte ranges of an image opened for both, through the host's calls. A single
 * call may move fewer bytes than asked, so both directions loop, advancing buffer and offset
 * together, until the range is done or a call fails.
 */
#include "qv_platform/fskit/kernel_device.hpp"

#include <fcntl.h>

#include <algorithm>

#include "qv_base/try.hpp"

namespace qv_platform::fskit {
namespace {

FsError device_error(const HostError& error) {
  FsError failed = error_for_posix(error.code);
  failed.description = error.text();
  return failed;
}

}  // namespace

HostResult<std::shared_ptr<KernelDevice>> KernelDevice::open(std::shared_ptr<HostCalls> host,
                                                             const std::filesystem::path& image) {
  qv_base::UniqueFd fd = QV_TRY(host->open(image, O_RDWR | O_CLOEXEC));
  return std::make_shared<KernelDevice>(std::move(host), std::move(fd));
}

FsResult<void> KernelDevice::read_at(std::span<char> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const auto count = host_->pread(fd_.get(), buffer.subspan(done), offset + done);
    if (!count)
      return std::unexpected(device_error(count.error()));
    // Nothing more to read at this offset; the rest of the buffer is zeroed below, so a successful
    // read always fills it.
    if (*count == 0)
      break;
    done += *count;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(done), buffer.end(), '\0');
  return {};
}

FsResult<void> KernelDevice::write_at(std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto count = host_->pwrite(fd_.get(), bytes.substr(done), offset + done);
    if (!count)
      return std::unexpected(device_error(count.error()));
    // A write that moves nothing would repeat forever, so it ends as an I/O error.
    if (*count == 0)
      return std::unexpected(error_for_posix(EIO));
    done += *count;
  }
  return {};
}

}  // namespace qv_platform::fskit
