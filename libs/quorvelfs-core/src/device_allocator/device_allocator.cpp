/*
 * Hands out device space by branch and resolves file ranges to device ranges through chains of
 * parent contents. Space is taken in whole blocks by moving a region's `used` count forward, and
 * nothing here gives it back. `reserve_for` records new space in `reserved`, while resolving looks
 * only at `written`, so data shows up once the caller has copied the extent across. Callers must
 * serialize access.
 */
#include "quorvelfs_core/device_allocator/device_allocator.hpp"

#include <algorithm>

#include "qv_base/try.hpp"

namespace quorvelfs_core::device_allocator {
namespace {

void append(std::vector<DevicePiece>& pieces, std::uint64_t device_offset, std::uint64_t length) {
  // Pieces that continue each other on the device read as one.
  if (!pieces.empty() && pieces.back().first + pieces.back().second == device_offset)
    pieces.back().second += length;
  else
    pieces.emplace_back(device_offset, length);
}

}  // namespace

// One region spans the whole device and belongs to the default branch; the index maps a branch to
// its position in `regions_`.
DeviceAllocator::DeviceAllocator(std::uint64_t device_capacity, std::uint64_t block_size)
    : regions_{BranchRegion{0, 0, device_capacity}},
      branch_index_{{BranchId::default_branch(), 0}},
      block_size_(block_size),
      device_capacity_(device_capacity) {}

std::optional<std::uint64_t> DeviceAllocator::round_up(std::uint64_t length) const {
  std::uint64_t padded = 0;
  // Near 2^64 the padding would wrap to a small length, so there is no result instead.
  if (__builtin_add_overflow(length, block_size_ - 1, &padded))
    return std::nullopt;
  return padded & ~(block_size_ - 1);
}

std::uint64_t DeviceAllocator::reserved_bytes() const {
  std::uint64_t reserved = 0;
  for (const BranchRegion& region : regions_)
    reserved += region.used;
  return reserved;
}

FsResult<std::uint64_t> DeviceAllocator::reserve_in_branch(BranchId branch, std::uint64_t length) {
  const auto index = branch_index_.find(branch);
  if (index == branch_index_.end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  BranchRegion& region = regions_[index->second];
  const std::optional<std::uint64_t> rounded = round_up(length);
  std::uint64_t used = 0;
  // The new count is stored only after these checks, so a refused request leaves the region
  // unchanged.
  if (!rounded || __builtin_add_overflow(region.used, *rounded, &used) || used > region.limit)
    return std::unexpected(FsErrorKind::NoSpace);
  const std::uint64_t offset = region.base + region.used;
  region.used = used;
  return offset;
}

FsResult<DeviceExtent> DeviceAllocator::reserve_for(ContentExtents& content, BranchId branch,
                                                    std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t device_offset = QV_TRY(reserve_in_branch(branch, length));
  // Rounding cannot fail here, because `reserve_in_branch` has already rounded the same length.
  const DeviceExtent extent{device_offset, offset, *round_up(length)};
  content.reserved.insert(extent);
  return extent;
}

ContentExtents* DeviceAllocator::content(ContentId id) {
  const auto found = contents_.find(id);
  return found == contents_.end() ? nullptr : &found->second;
}

const ContentExtents* DeviceAllocator::content(ContentId id) const {
  const auto found = contents_.find(id);
  return found == contents_.end() ? nullptr : &found->second;
}

void DeviceAllocator::add_content(ContentId id, ContentExtents content) {
  contents_.insert_or_assign(id, std::move(content));
}

// Appends the device pieces for the range and returns how many bytes were resolved before the
// first gap. Take an 8192-byte clone that has written only bytes 4096 to 8191: the parent is asked
// for 0 to 4095, the clone's own extent supplies the rest, and the result is 8192.
std::uint64_t DeviceAllocator::resolve_into(ContentId id, std::uint64_t from, std::uint64_t to,
                                            std::vector<DevicePiece>& pieces) const {
  const auto found = contents_.find(id);
  if (found == contents_.end())
    return 0;
  const ContentExtents& content = found->second;
  to = std::min(to, content.size);
  std::uint64_t at = from;
  while (at < to) {
    if (const DeviceExtent* written = content.written.find(at)) {
      const std::uint64_t end = std::min(to, written->file_end());
      append(pieces, written->device_offset + (at - written->file_offset), end - at);
      at = end;
      continue;
    }
    if (!content.parent || at >= content.parent_limit)
      break;
    // The parent is asked only up to where this content's own data resumes, so older bytes cannot
    // hide newer ones, and never past `parent_limit`.
    const std::uint64_t until =
        std::min({to, content.written.next_mapped(at), content.parent_limit});
    const std::uint64_t inherited = resolve_into(*content.parent, at, until, pieces);
    at += inherited;
    if (at < until)
      break;  // the parent has a gap there too
  }
  return at - from;
}

std::vector<DevicePiece> DeviceAllocator::resolve_extents_recursive(ContentId id,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t length) const {
  std::vector<DevicePiece> pieces;
  resolve_into(id, offset, saturating_end(offset, length), pieces);
  return pieces;
}

}  // namespace quorvelfs_core::device_allocator
