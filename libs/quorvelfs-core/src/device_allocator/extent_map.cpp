#include "quorvelfs_core/device_allocator/extent_map.hpp"

#include <algorithm>
#include <limits>

namespace quorvelfs_core::device_allocator {
namespace {

constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_end(std::uint64_t offset, std::uint64_t length) {
  std::uint64_t end = 0;
  return __builtin_add_overflow(offset, length, &end) ? kLast : end;
}

}  // namespace

void ExtentMap::split_at(std::uint64_t at) {
  auto holder = extents_.upper_bound(at);
  if (holder == extents_.begin())
    return;
  --holder;
  DeviceExtent& extent = holder->second;
  if (extent.file_offset == at || extent.file_end() <= at)
    return;
  const std::uint64_t head = at - extent.file_offset;
  const DeviceExtent tail{extent.device_offset + head, at, extent.length - head};
  extent.length = head;
  extents_.emplace(at, tail);
}

void ExtentMap::insert(const DeviceExtent& extent) {
  if (extent.length == 0)
    return;
  const std::uint64_t end = saturating_end(extent.file_offset, extent.length);
  split_at(extent.file_offset);
  split_at(end);
  extents_.erase(extents_.lower_bound(extent.file_offset), extents_.lower_bound(end));
  extents_.emplace(extent.file_offset, DeviceExtent{extent.device_offset, extent.file_offset,
                                                    end - extent.file_offset});
}

void ExtentMap::erase_from(std::uint64_t offset) {
  split_at(offset);
  extents_.erase(extents_.lower_bound(offset), extents_.end());
}

const DeviceExtent* ExtentMap::find(std::uint64_t offset) const {
  auto holder = extents_.upper_bound(offset);
  if (holder == extents_.begin())
    return nullptr;
  --holder;
  return holder->second.file_end() > offset ? &holder->second : nullptr;
}

std::uint64_t ExtentMap::next_mapped(std::uint64_t offset) const {
  if (find(offset) != nullptr)
    return offset;
  const auto next = extents_.lower_bound(offset);
  return next == extents_.end() ? kLast : next->first;
}

const DeviceExtent* ExtentMap::first() const {
  return extents_.empty() ? nullptr : &extents_.begin()->second;
}

std::vector<DeviceExtent> ExtentMap::resolve(std::uint64_t offset, std::uint64_t length) const {
  std::vector<DeviceExtent> pieces;
  if (length == 0 || extents_.empty())
    return pieces;
  const std::uint64_t end = saturating_end(offset, length);
  auto extent = extents_.upper_bound(offset);
  if (extent != extents_.begin())
    --extent;
  for (; extent != extents_.end() && extent->first < end; ++extent) {
    const DeviceExtent& held = extent->second;
    const std::uint64_t from = std::max(offset, held.file_offset);
    const std::uint64_t to = std::min(end, held.file_end());
    if (from < to)
      pieces.push_back({held.device_offset + (from - held.file_offset), from, to - from});
  }
  return pieces;
}

}  // namespace quorvelfs_core::device_allocator
