#pragma once
// The bookkeeping of a block-device volume whose file bytes the kernel
// moves itself: per-branch regions of the device handed out by a bump, and
// per content the device extents reserved for it and the bytes completed
// writes reached.
//
// A read map lists, in file order, where each byte of a range lies, and
// carries no file offsets: the caller lays the pieces end to end. So the
// list stops at the first byte nothing wrote; a gap would shift every later
// byte. A byte comes from the newest extent a completed write reached,
// else from older extents, else from the parent a clone was made from.
// Reserved but unwritten space (growth, rounded tails, whatever the device
// held before) is never mapped for reading, and a shrink forgets the bytes
// past the new size, the parent's included.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quorvelfs_core/device_allocator/extent_map.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_core::device_allocator {

// (device offset, length), the shape the kernel's block-map answers take.
using DevicePiece = std::pair<std::uint64_t, std::uint64_t>;

// Space one branch may take: from base + used up to base + limit.
struct BranchRegion {
  std::uint64_t base = 0;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};

struct ContentExtents {
  ExtentMap reserved;  // device space the content owns; newest wins
  ExtentMap written;   // the bytes completed writes reached, and where
  std::optional<ContentId> parent;
  // Bytes below this may come from the parent: its size at the clone,
  // lowered by every shrink.
  std::uint64_t parent_limit = 0;
  std::uint64_t size = 0;
};

class DeviceAllocator {
 public:
  // One region, the default branch's, spanning the whole device. Needs a
  // block size that is a power of two and a capacity above 0.
  DeviceAllocator(std::uint64_t device_capacity, std::uint64_t block_size);

  [[nodiscard]] std::uint64_t block_size() const { return block_size_; }
  [[nodiscard]] std::uint64_t device_capacity() const { return device_capacity_; }
  // Device bytes handed out so far, whole blocks. A bump never takes space
  // back, so this is what the device can no longer offer.
  [[nodiscard]] std::uint64_t reserved_bytes() const;
  // `length` rounded up to whole blocks; none when that overflows.
  [[nodiscard]] std::optional<std::uint64_t> round_up(std::uint64_t length) const;
  // Hands out round_up(length) bytes of the branch's region: its device
  // offset. InvalidArgument for a branch without a region, NoSpace when
  // the region is full (an end exactly at its limit fits).
  FsResult<std::uint64_t> reserve_in_branch(BranchId branch, std::uint64_t length);
  // Reserves round_up(length) in the branch's region and records it for
  // the content's file range from `offset`; the new extent.
  FsResult<DeviceExtent> reserve_for(ContentExtents& content, BranchId branch, std::uint64_t offset,
                                     std::uint64_t length);

  [[nodiscard]] ContentExtents* content(ContentId id);
  [[nodiscard]] const ContentExtents* content(ContentId id) const;
  void add_content(ContentId id, ContentExtents content);

  // Where the readable bytes of [offset, offset + length) lie, as above;
  // empty for an unknown content.
  [[nodiscard]] std::vector<DevicePiece> resolve_extents_recursive(ContentId id,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t length) const;

 private:
  // Appends the pieces of [from, to) that are readable without a gap;
  // answers how many bytes from `from` they cover.
  std::uint64_t resolve_into(ContentId id, std::uint64_t from, std::uint64_t to,
                             std::vector<DevicePiece>& pieces) const;

  std::vector<BranchRegion> regions_;
  std::map<BranchId, std::size_t> branch_index_;
  std::map<ContentId, ContentExtents> contents_;
  std::uint64_t block_size_;
  std::uint64_t device_capacity_;
};

}  // namespace quorvelfs_core::device_allocator
