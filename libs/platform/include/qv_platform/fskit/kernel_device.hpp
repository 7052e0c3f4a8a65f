#pragma once
// The block device as the kernel reaches it when it moves an offloaded
// volume's file bytes: reads and writes at device offsets. Here the device
// is the image file, opened for reading and writing beside the volume's own
// read-only view of it.

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/fskit/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform::fskit {

class KernelDevice {
 public:
  [[nodiscard]] static HostResult<std::shared_ptr<KernelDevice>> open(
      std::shared_ptr<HostCalls> host, const std::filesystem::path& image);

  KernelDevice(std::shared_ptr<HostCalls> host, qv_base::UniqueFd fd)
      : host_(std::move(host)), fd_(std::move(fd)) {}

  // Fills `buffer` from `offset`; bytes past the device's end read as zeros.
  [[nodiscard]] FsResult<void> read_at(std::span<char> buffer, std::uint64_t offset);
  [[nodiscard]] FsResult<void> write_at(std::string_view bytes, std::uint64_t offset);

 private:
  std::shared_ptr<HostCalls> host_;
  qv_base::UniqueFd fd_;
};

}  // namespace qv_platform::fskit
