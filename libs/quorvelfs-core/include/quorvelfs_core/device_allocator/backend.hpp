#pragma once
// The content backend of a volume on a block device with kernel-offloaded
// I/O. It keeps no bytes: the kernel moves them, and asks this backend
// where each file range lies (`blockmap_file`) and how far a finished write
// reached (`complete_io`). A clone shares its source's device bytes until
// it is written. See device_allocator.hpp for what a read map shows.
//
// Bytes handed to it through the generic interface could not be kept, so
// `allocate` and `write` with bytes fail with Unsupported rather than
// report them kept; `read` and `copy_range` fail the same way.

#include <memory>
#include <mutex>
#include <vector>

#include "quorvelfs_core/device_allocator/device_allocator.hpp"
#include "quorvelfs_core/storage/backend.hpp"

namespace quorvelfs_core::device_allocator {

class DeviceAllocatorBackend final : public storage::StorageBackend {
 public:
  // InvalidArgument for a block size that is 0 or not a power of two, or a
  // device capacity of 0.
  static FsResult<std::shared_ptr<DeviceAllocatorBackend>> create(std::uint64_t device_capacity,
                                                                  std::uint64_t block_size);

  // Read (`for_write` false): where the readable bytes of the range lie.
  // Write: the content's own extents when they back the whole range (the
  // kernel overwrites in place), else one new extent of the length rounded
  // up to whole blocks, taken from the branch's region (InvalidArgument for
  // a branch without one, NoSpace when it is full). NotFound for an unknown
  // content, only when writing.
  FsResult<std::vector<DevicePiece>> blockmap_file(BranchId branch, ContentId content,
                                                   std::uint64_t offset, std::uint64_t length,
                                                   bool for_write);
  // A write of [offset, offset + length) finished: those bytes become
  // readable where the newest extent put them, and the size covers them.
  // An unknown content is ignored.
  void complete_io(ContentId content, std::uint64_t offset, std::uint64_t length);
  [[nodiscard]] std::vector<DevicePiece> resolve_extents_recursive(ContentId content,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t length) const;

  FsResult<std::size_t> read(ContentId content, std::uint64_t offset,
                             std::span<char> buffer) override;
  FsResult<std::size_t> write(ContentId content, std::uint64_t offset,
                              std::string_view bytes) override;
  // Growth reserves device space for the new bytes (never readable until
  // written); a shrink keeps the space but forgets the bytes.
  FsResult<void> truncate(ContentId content, std::uint64_t size) override;
  FsResult<ContentId> allocate(std::string_view bytes) override;
  FsResult<ContentId> clone_cow(ContentId content) override;
  FsResult<void> sync(ContentId content, bool data_only) override;
  FsResult<void> fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                           std::uint64_t length) override;
  FsResult<std::uint64_t> copy_range(ContentId source, std::uint64_t source_offset,
                                     ContentId destination, std::uint64_t destination_offset,
                                     std::uint64_t length) override;
  FsResult<void> seal(ContentId content) override;
  // The device's size, and the bytes of it given out to contents: what a
  // volume on the device reports as its size and its use.
  std::optional<std::uint64_t> usage_bytes() const override;
  std::optional<std::uint64_t> capacity_bytes() const override;
  // (device offset of the first piece, size); offset 0 without a piece.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> get_physical_extent(
      ContentId content) const override;

 private:
  DeviceAllocatorBackend(std::uint64_t device_capacity, std::uint64_t block_size)
      : allocator_(device_capacity, block_size) {}

  // One lock for the whole allocator and the id counter: block maps,
  // completions and interface calls on one device run one at a time.
  mutable std::mutex mutex_;
  DeviceAllocator allocator_;
  ContentId next_id_ = 1;
};

}  // namespace quorvelfs_core::device_allocator
