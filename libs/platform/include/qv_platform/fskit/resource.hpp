#pragma once
// What FSKit asks a file system to probe and load: a resource, normally a
// block device (FSResource, FSBlockDeviceResource).

#include <cstdint>
#include <span>
#include <string>

#include "qv_platform/fskit/error.hpp"

namespace qv_platform::fskit {

class Resource {
 public:
  virtual ~Resource() = default;
  // How the resource shows in log lines.
  [[nodiscard]] virtual std::string description() const = 0;
};

class BlockDeviceResource : public Resource {
 public:
  [[nodiscard]] virtual std::uint64_t block_count() const = 0;
  [[nodiscard]] virtual std::uint64_t block_size() const = 0;
  // The device's name ("disk5" on macOS; the image file's name here).
  [[nodiscard]] virtual std::string bsd_name() const = 0;
  // Reads up to `buffer.size()` bytes from byte `offset` into `buffer`; the
  // count read is short only at the end of the device.
  [[nodiscard]] virtual FsResult<std::size_t> read(std::span<char> buffer,
                                                   std::uint64_t offset) = 0;
};

}  // namespace qv_platform::fskit
