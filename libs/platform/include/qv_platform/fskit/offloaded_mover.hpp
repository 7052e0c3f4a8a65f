#pragma once
// Moves an offloaded volume's file bytes as the kernel would: it asks the
// volume for the device extents of a range (again and again until the range
// is covered), reads or writes the device at them, and reports the transfer
// done. The volume's own read and write operations are never used.
//
// Like the kernel, it moves whole blocks: a write that starts or ends inside
// a block carries the rest of that block's bytes with it, so written ranges
// start on blocks. A read stops at the file's size; bytes below it that no
// extent covers (never written, or past a shrink) read as zeros up to the
// next block. A write succeeds only when the device took every byte and the
// volume accepted the completion.

#include <cstdint>
#include <memory>
#include <span>

#include "qv_platform/fskit/kernel_device.hpp"
#include "qv_platform/fskit/offloaded_io.hpp"
#include "qv_platform/fskit/volume.hpp"

namespace qv_platform::fskit {

class OffloadedMover {
 public:
  // `block_size`: the step by which a read walks over a range with no
  // extent, probing for the next written byte.
  OffloadedMover(VolumeOperations& operations, VolumeKernelOffloadedIOOperations& offloaded,
                 std::shared_ptr<KernelDevice> device, std::uint64_t block_size = 4096)
      : operations_(operations),
        offloaded_(offloaded),
        device_(std::move(device)),
        block_size_(block_size) {}

  // Fills `buffer` from `offset`; answers how many bytes the file has there.
  [[nodiscard]] FsResult<std::size_t> read(const std::shared_ptr<Item>& item, std::uint64_t offset,
                                           std::span<std::uint8_t> buffer);
  // Answers `bytes.size()` once all of it is on the device and recorded.
  [[nodiscard]] FsResult<std::size_t> write(const std::shared_ptr<Item>& item, std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes);

 private:
  // The extents of [offset, offset + length) the volume packs in one call.
  [[nodiscard]] FsResult<std::vector<Extent>> blockmap(const std::shared_ptr<Item>& item,
                                                       std::uint64_t offset, std::uint64_t length,
                                                       OffloadedIoFlags flags);
  [[nodiscard]] FsResult<void> complete(const std::shared_ptr<Item>& item, std::uint64_t offset,
                                        std::uint64_t length, const FsResult<void>& status,
                                        OffloadedIoFlags flags);

  VolumeOperations& operations_;
  VolumeKernelOffloadedIOOperations& offloaded_;
  std::shared_ptr<KernelDevice> device_;
  std::uint64_t block_size_;
};

}  // namespace qv_platform::fskit
