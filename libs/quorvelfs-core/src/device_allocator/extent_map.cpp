/*
 * Maps file ranges to device ranges with a vector of extents kept sorted by file offset and free
 * of overlaps. Lookups by offset and changes start from the binary search in `first_ending_after`,
 * which depends on that order. Where a new extent overlaps old ones the new one wins, and the
 * uncovered parts of the old ones stay.
 */
#include "quorvelfs_core/device_allocator/extent_map.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace quorvelfs_core::device_allocator {
namespace {

constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Clamps instead of wrapping, so a range never ends before it starts.
std::uint64_t saturating_end(std::uint64_t offset, std::uint64_t length) {
  std::uint64_t end = 0;
  return __builtin_add_overflow(offset, length, &end) ? kLast : end;
}

// Finds the extent that holds `offset`, or else the next one after it, or the end.
ExtentMap::Position ExtentMap::first_ending_after(std::uint64_t offset) const {
  return std::partition_point(extents_.begin(), extents_.end(), [offset](const DeviceExtent& held) {
    return held.file_end() <= offset;
  });
}

// With file bytes 0 to 12287 at device offset 0, inserting 4096 bytes at file offset 4096 and
// device offset 20480 leaves three extents: a 4096-byte head, the new one, and a 4096-byte tail at
// device offset 8192.
void ExtentMap::insert(const DeviceExtent& extent) {
  if (extent.length == 0)
    return;
  const std::uint64_t start = extent.file_offset;
  const std::uint64_t end = saturating_end(start, extent.length);
  if (end == start)
    return;  // starts at the last byte offset, so it can hold none
  // [first, last) are the extents that share a byte with the new one.
  const Position first = first_ending_after(start);
  const Position last = std::partition_point(
      first, extents_.cend(), [end](const DeviceExtent& held) { return held.file_offset < end; });

  // What takes their place: the head of the first one left before the new
  // extent, the new extent, and the tail of the last one left after it.
  std::array<DeviceExtent, 3> replacement{};
  std::size_t count = 0;
  if (first != last && first->file_offset < start)
    replacement[count++] = {first->device_offset, first->file_offset, start - first->file_offset};
  replacement[count++] = {extent.device_offset, start, end - start};
  if (first != last) {
    const DeviceExtent& overlapped = *(last - 1);
    if (overlapped.file_end() > end) {
      replacement[count++] = {overlapped.device_offset + (end - overlapped.file_offset), end,
                              overlapped.file_end() - end};
    }
  }

  // Overwrite in place what the replacement covers; shift the rest once.
  const std::size_t at = static_cast<std::size_t>(first - extents_.cbegin());
  const std::size_t replaced = static_cast<std::size_t>(last - first);
  const std::size_t kept = std::min(replaced, count);
  // `first` and `last` point into this vector, so the replacement had to be complete before
  // anything is overwritten.
  std::copy_n(replacement.begin(), kept, extents_.begin() + static_cast<std::ptrdiff_t>(at));
  const auto after_kept = extents_.begin() + static_cast<std::ptrdiff_t>(at + kept);
  if (count > replaced) {
    extents_.insert(after_kept, replacement.begin() + static_cast<std::ptrdiff_t>(kept),
                    replacement.begin() + static_cast<std::ptrdiff_t>(count));
  } else {
    extents_.erase(after_kept, after_kept + static_cast<std::ptrdiff_t>(replaced - count));
  }
}

void ExtentMap::erase_from(std::uint64_t offset) {
  auto cut = extents_.begin() + (first_ending_after(offset) - extents_.cbegin());
  // An extent that straddles the cut keeps its head: erasing from 6000 shortens one that covers
  // 4096 to 8191 to 1904 bytes.
  if (cut != extents_.end() && cut->file_offset < offset) {
    cut->length = offset - cut->file_offset;
    ++cut;
  }
  extents_.erase(cut, extents_.end());
}

// The pointer leads into the vector, so a later insert or erase can invalidate it.
const DeviceExtent* ExtentMap::find(std::uint64_t offset) const {
  const Position holder = first_ending_after(offset);
  return holder != extents_.end() && holder->file_offset <= offset ? &*holder : nullptr;
}

// Returns `offset` itself if it is mapped, and the largest offset if nothing follows, so callers
// can use the result directly as an upper bound.
std::uint64_t ExtentMap::next_mapped(std::uint64_t offset) const {
  const Position next = first_ending_after(offset);
  return next == extents_.end() ? kLast : std::max(offset, next->file_offset);
}

const DeviceExtent* ExtentMap::first() const {
  return extents_.empty() ? nullptr : &extents_.front();
}

// Gaps are left out, so callers compare lengths to detect them. Pieces at the edges are clipped,
// and their device offsets move by the same amount.
std::vector<DeviceExtent> ExtentMap::resolve(std::uint64_t offset, std::uint64_t length) const {
  std::vector<DeviceExtent> pieces;
  if (length == 0)
    return pieces;
  const std::uint64_t end = saturating_end(offset, length);
  for (Position held = first_ending_after(offset);
       held != extents_.end() && held->file_offset < end; ++held) {
    const std::uint64_t from = std::max(offset, held->file_offset);
    const std::uint64_t to = std::min(end, held->file_end());
    pieces.push_back({held->device_offset + (from - held->file_offset), from, to - from});
  }
  return pieces;
}

}  // namespace quorvelfs_core::device_allocator
