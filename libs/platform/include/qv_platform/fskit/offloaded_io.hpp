#pragma once
// FSVolumeKernelOffloadedIOOperations: a volume whose file bytes the kernel
// moves to and from the block device itself. Before a transfer the kernel
// asks the volume where a file range lies on the device (`blockmap_file`),
// and after it reports the transfer done (`complete_io`). Files are made
// and looked up through variants that may hand the kernel extents at once.
//
// The host asks for this group with dynamic_cast, as for every other.

#include <cstdint>
#include <memory>

#include "qv_platform/fskit/error.hpp"
#include "qv_platform/fskit/file_name.hpp"
#include "qv_platform/fskit/item.hpp"
#include "qv_platform/fskit/item_attributes.hpp"
#include "qv_platform/fskit/packers.hpp"
#include "qv_platform/fskit/reply.hpp"
#include "qv_platform/fskit/volume.hpp"

namespace qv_platform::fskit {

// The flags of a block map or a completed transfer (FSBlockmapFlags,
// FSCompleteIOFlags): whether the kernel reads or writes.
struct OffloadedIoFlags {
  static constexpr std::uint32_t kRead = 0x100;
  static constexpr std::uint32_t kWrite = 0x200;

  std::uint32_t bits = 0;

  [[nodiscard]] static constexpr OffloadedIoFlags reading() noexcept { return {kRead}; }
  [[nodiscard]] static constexpr OffloadedIoFlags writing() noexcept { return {kWrite}; }
  [[nodiscard]] constexpr bool writes() const noexcept { return (bits & kWrite) != 0; }
};

class VolumeKernelOffloadedIOOperations {
 public:
  virtual ~VolumeKernelOffloadedIOOperations() = default;

  // Packs the device extents of [offset, offset + length) of `item`, laid
  // end to end from `offset`, until the packer is full.
  virtual void blockmap_file(const std::shared_ptr<Item>& item, std::uint64_t offset,
                             std::uint64_t length, OffloadedIoFlags flags,
                             std::uint64_t operation_id, ExtentPacker& packer,
                             Reply<void> reply) = 0;
  // The transfer of [offset, offset + length) ended with `status`.
  virtual void complete_io(const std::shared_ptr<Item>& item, std::uint64_t offset,
                           std::uint64_t length, const FsResult<void>& status,
                           OffloadedIoFlags flags, std::uint64_t operation_id,
                           Reply<void> reply) = 0;
  // A new regular file named `name` in `directory`.
  virtual void create_file(const FileName& name, const std::shared_ptr<Item>& directory,
                           const SetAttributesRequest& attributes, ExtentPacker& packer,
                           Reply<LookupResult> reply) = 0;
  virtual void lookup_item(const FileName& name, const std::shared_ptr<Item>& directory,
                           ExtentPacker& packer, Reply<LookupResult> reply) = 0;
};

}  // namespace qv_platform::fskit
