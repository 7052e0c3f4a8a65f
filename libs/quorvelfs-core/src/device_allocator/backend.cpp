/*
 * Keeps the map from file ranges to device ranges but does not carry the bytes: `read`,
 * `copy_range` and non-empty writes are refused. A writer asks `blockmap_file` for device space,
 * and `complete_io` then marks the range as written, which is what makes it visible to reads. A
 * content's `reserved` extents are therefore space it may write to, and its `written` extents are
 * space that holds data. Clones start with neither and point at their parent. Methods lock
 * `mutex_` before touching `allocator_`, which does no locking itself.
 */
#include "quorvelfs_core/device_allocator/backend.hpp"

#include <bit>
#include <limits>
#include <numeric>

#include "qv_base/try.hpp"

namespace quorvelfs_core::device_allocator {
namespace {

// Pieces from `resolve` do not overlap, so a sum that reaches the requested length means the range
// has no gap.
std::uint64_t covered(const std::vector<DeviceExtent>& pieces) {
  return std::accumulate(
      pieces.begin(), pieces.end(), std::uint64_t{0},
      [](std::uint64_t sum, const DeviceExtent& piece) { return sum + piece.length; });
}

}  // namespace

FsResult<std::shared_ptr<DeviceAllocatorBackend>> DeviceAllocatorBackend::create(
    std::uint64_t device_capacity, std::uint64_t block_size) {
  // The allocator rounds lengths with a mask, which needs a power of two.
  if (!std::has_single_bit(block_size) || device_capacity == 0)
    return std::unexpected(FsErrorKind::InvalidArgument);
  return std::shared_ptr<DeviceAllocatorBackend>(
      new DeviceAllocatorBackend(device_capacity, block_size));
}

std::optional<std::uint64_t> DeviceAllocatorBackend::usage_bytes() const {
  std::lock_guard lock(mutex_);
  return allocator_.reserved_bytes();
}

std::optional<std::uint64_t> DeviceAllocatorBackend::capacity_bytes() const {
  std::lock_guard lock(mutex_);
  return allocator_.device_capacity();
}

FsResult<std::vector<DevicePiece>> DeviceAllocatorBackend::blockmap_file(BranchId branch,
                                                                         ContentId content,
                                                                         std::uint64_t offset,
                                                                         std::uint64_t length,
                                                                         bool for_write) {
  std::lock_guard lock(mutex_);
  // Reads follow written extents, through parents where needed, and stop at the first gap, so the
  // pieces may cover less than `length`. An unknown content gives an empty list here, not an
  // error.
  if (!for_write)
    return allocator_.resolve_extents_recursive(content, offset, length);
  ContentExtents* extents = allocator_.content(content);
  if (extents == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  std::vector<DevicePiece> pieces;
  if (length == 0)
    return pieces;
  const std::vector<DeviceExtent> own = extents->reserved.resolve(offset, length);
  // Reserved space is reused only if it covers the whole range. Otherwise the range is reserved
  // anew in one piece: if 4096 of 8192 bytes are held, all 8192 get new space. Blocks inherited
  // from a parent are not in `reserved`, so a clone's first write to a range gets space of its
  // own.
  if (covered(own) >= length) {
    for (const DeviceExtent& piece : own)
      pieces.emplace_back(piece.device_offset, piece.length);
    return pieces;
  }
  const DeviceExtent fresh = QV_TRY(allocator_.reserve_for(*extents, branch, offset, length));
  // This length is rounded up to whole blocks and may exceed the one asked for.
  pieces.emplace_back(fresh.device_offset, fresh.length);
  return pieces;
}

// Copies the reserved extents of the range into `written`, where they replace older ones. Until
// this is called, reads still resolve to the earlier data. An unknown content is ignored, as there
// is no result to report it through.
void DeviceAllocatorBackend::complete_io(ContentId content, std::uint64_t offset,
                                         std::uint64_t length) {
  std::lock_guard lock(mutex_);
  ContentExtents* extents = allocator_.content(content);
  if (extents == nullptr)
    return;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end))
    end = std::numeric_limits<std::uint64_t>::max();
  // The kernel wrote where the newest extent of each byte told it to.
  for (const DeviceExtent& piece : extents->reserved.resolve(offset, length))
    extents->written.insert(piece);
  extents->size = std::max(extents->size, end);
}

std::vector<DevicePiece> DeviceAllocatorBackend::resolve_extents_recursive(
    ContentId content, std::uint64_t offset, std::uint64_t length) const {
  std::lock_guard lock(mutex_);
  return allocator_.resolve_extents_recursive(content, offset, length);
}

FsResult<std::size_t> DeviceAllocatorBackend::read(ContentId, std::uint64_t, std::span<char>) {
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<std::uint64_t> DeviceAllocatorBackend::copy_range(ContentId, std::uint64_t, ContentId,
                                                           std::uint64_t, std::uint64_t) {
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<std::size_t> DeviceAllocatorBackend::write(ContentId content, std::uint64_t /*offset*/,
                                                    std::string_view bytes) {
  // Empty input and unknown ids get their own answers before the general refusal.
  if (bytes.empty())
    return 0;
  std::lock_guard lock(mutex_);
  if (allocator_.content(content) == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  return std::unexpected(FsErrorKind::Unsupported);
}

FsResult<ContentId> DeviceAllocatorBackend::allocate(std::string_view bytes) {
  if (!bytes.empty())
    return std::unexpected(FsErrorKind::Unsupported);
  std::lock_guard lock(mutex_);
  const ContentId id = next_id_++;
  allocator_.add_content(id, ContentExtents{});
  return id;
}

FsResult<void> DeviceAllocatorBackend::truncate(ContentId content, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  ContentExtents* extents = allocator_.content(content);
  if (extents == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  // Inherited bytes past the new size are cut off through `parent_limit`, which growth does not
  // raise again: a clone cut from 8192 to 4096 and grown back gets nothing from its parent past
  // 4096. Reserved space is kept for later writes.
  if (size <= extents->size) {
    extents->written.erase_from(size);
    extents->parent_limit = std::min(extents->parent_limit, size);
    extents->size = size;
    return {};
  }
  // Growth is a hole, as on a disk: it reads as zeros and takes device
  // blocks only when the kernel first writes there.
  extents->size = size;
  return {};
}

FsResult<ContentId> DeviceAllocatorBackend::clone_cow(ContentId content) {
  std::lock_guard lock(mutex_);
  const ContentExtents* source = allocator_.content(content);
  if (source == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  ContentExtents clone;
  clone.parent = content;
  // Anything the source gains past its present size stays out of the clone.
  clone.parent_limit = source->size;
  clone.size = source->size;
  const ContentId id = next_id_++;
  allocator_.add_content(id, std::move(clone));
  return id;
}

FsResult<void> DeviceAllocatorBackend::sync(ContentId, bool) {
  return {};
}

FsResult<void> DeviceAllocatorBackend::fallocate(ContentId content, bool punch_hole,
                                                 std::uint64_t offset, std::uint64_t length) {
  if (punch_hole)
    return {};
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end))
    return std::unexpected(FsErrorKind::InvalidArgument);
  std::lock_guard lock(mutex_);
  ContentExtents* extents = allocator_.content(content);
  if (extents == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  if (end <= extents->size)
    return {};
  // An allocation, unlike a truncation, takes its blocks now, so the
  // writes into it find them.
  const std::uint64_t growth = end - extents->size;
  const bool backed =
      !extents->parent && covered(extents->reserved.resolve(extents->size, growth)) >= growth;
  if (!backed)
    QV_TRY(allocator_.reserve_for(*extents, BranchId::default_branch(), extents->size, growth));
  // Set after the reservation, so running out of space leaves the size alone.
  extents->size = end;
  return {};
}

FsResult<void> DeviceAllocatorBackend::seal(ContentId content) {
  std::lock_guard lock(mutex_);
  if (allocator_.content(content) == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  return {};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> DeviceAllocatorBackend::get_physical_extent(
    ContentId content) const {
  std::lock_guard lock(mutex_);
  const ContentExtents* extents = allocator_.content(content);
  if (extents == nullptr)
    return std::nullopt;
  std::uint64_t device_offset = 0;
  // Without a parent, the first reserved extent answers even if nothing has been written to it
  // yet. A clone has to resolve byte 0, which may lie in a parent. If neither finds a block, the
  // offset stays 0.
  if (!extents->parent) {
    if (const DeviceExtent* first = extents->reserved.first())
      device_offset = first->device_offset;
  } else if (const auto pieces = allocator_.resolve_extents_recursive(content, 0, extents->size);
             !pieces.empty()) {
    device_offset = pieces.front().first;
  }
  return std::pair(device_offset, extents->size);
}

}  // namespace quorvelfs_core::device_allocator
