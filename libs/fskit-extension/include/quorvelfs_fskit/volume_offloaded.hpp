#pragma once
// The volume of a block device without the in-memory marker
// (QuorvelFsVolumeOffloaded): the kernel moves file bytes to and from the
// device itself, at extents this volume gets from the engine's device
// allocator, and reports each finished transfer back. Everything else,
// plain file reads and writes included, is the volume it extends.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorvelfs_fskit/volume.hpp"
#include "qv_platform/fskit/offloaded_io.hpp"

namespace quorvelfs_fskit {

// An item path as the offloaded-I/O calls take it: the branch ("default",
// or the text of a branch directory's name, passed on unchecked) and the
// path inside that branch.
struct BranchPath {
  std::string branch;
  std::string subpath;
  friend bool operator==(const BranchPath&, const BranchPath&) = default;
};

// "/branches/<id>/src/a.c" is {"<id>", "/src/a.c"}, "/branches/<id>" is
// {"<id>", "/"}, and every other path (even "/branches" itself) is
// {"default", the path}. Invalid UTF-8 is read as U+FFFD.
[[nodiscard]] BranchPath parse_branch_path(std::string_view path_bytes);

class QuorvelFsVolumeOffloaded final
    : public QuorvelFsVolume,
      public qv_platform::fskit::VolumeKernelOffloadedIOOperations {
 public:
  // The most extents one block map asks the engine for.
  static constexpr std::uint32_t kMaxExtentsPerMap = 16;

  using QuorvelFsVolume::lookup_item;
  using QuorvelFsVolume::QuorvelFsVolume;

  // Packs the extents of the range end to end from `offset`, stopping when
  // the packer is full. EINVAL for an item not of this volume, ENOTSUP
  // without a block device or when the engine maps nothing.
  void blockmap_file(const std::shared_ptr<qv_platform::fskit::Item>& item, std::uint64_t offset,
                     std::uint64_t length, qv_platform::fskit::OffloadedIoFlags flags,
                     std::uint64_t operation_id, qv_platform::fskit::ExtentPacker& packer,
                     qv_platform::fskit::Reply<void> reply) override;
  // Records a finished transfer with the engine. A write the engine could
  // not record fails with the engine's error, and a write whose transfer
  // failed is not recorded at all; everything else answers success.
  void complete_io(const std::shared_ptr<qv_platform::fskit::Item>& item, std::uint64_t offset,
                   std::uint64_t length, const qv_platform::fskit::FsResult<void>& status,
                   qv_platform::fskit::OffloadedIoFlags flags, std::uint64_t operation_id,
                   qv_platform::fskit::Reply<void> reply) override;
  // The volume's own create of a regular file; packs no extents.
  void create_file(const qv_platform::fskit::FileName& name,
                   const std::shared_ptr<qv_platform::fskit::Item>& directory,
                   const qv_platform::fskit::SetAttributesRequest& attributes,
                   qv_platform::fskit::ExtentPacker& packer,
                   qv_platform::fskit::Reply<qv_platform::fskit::LookupResult> reply) override;
  // The volume's own lookup; packs no extents.
  void lookup_item(const qv_platform::fskit::FileName& name,
                   const std::shared_ptr<qv_platform::fskit::Item>& directory,
                   qv_platform::fskit::ExtentPacker& packer,
                   qv_platform::fskit::Reply<qv_platform::fskit::LookupResult> reply) override;
};

}  // namespace quorvelfs_fskit
