#pragma once
// Which device bytes back which file bytes of one content. Extents never
// overlap inside the map: a newer extent takes the bytes it covers from
// older ones, which keep only what it leaves them.

#include <cstdint>
#include <vector>

namespace quorvelfs_core::device_allocator {

// offset + length, or 2^64 - 1 where that sum would overflow.
[[nodiscard]] std::uint64_t saturating_end(std::uint64_t offset, std::uint64_t length);

struct DeviceExtent {
  std::uint64_t device_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t length = 0;

  [[nodiscard]] std::uint64_t file_end() const { return file_offset + length; }
  friend bool operator==(const DeviceExtent&, const DeviceExtent&) = default;
};

class ExtentMap {
 public:
  // Records `extent`; for the bytes it covers it replaces every earlier one.
  // Costs a shift of the extents after it when it changes their number
  // (an extent rewritten in place, or appended past the last, shifts none).
  void insert(const DeviceExtent& extent);
  // The mapped parts of [offset, offset + length) in file order, clipped to
  // the range (its end saturating at 2^64 - 1); unmapped parts give nothing.
  [[nodiscard]] std::vector<DeviceExtent> resolve(std::uint64_t offset, std::uint64_t length) const;
  // Forgets every byte from `offset` on.
  void erase_from(std::uint64_t offset);
  // The extent holding the byte at `offset` (whole, not clipped), or null.
  [[nodiscard]] const DeviceExtent* find(std::uint64_t offset) const;
  // The first mapped file offset at or after `offset`; 2^64 - 1 when none.
  [[nodiscard]] std::uint64_t next_mapped(std::uint64_t offset) const;
  [[nodiscard]] bool empty() const { return extents_.empty(); }
  // The extent with the lowest file offset.
  [[nodiscard]] const DeviceExtent* first() const;

 private:
  using Position = std::vector<DeviceExtent>::const_iterator;

  // The first extent that ends after `offset`: the one holding it, else the
  // next one mapped after it.
  [[nodiscard]] Position first_ending_after(std::uint64_t offset) const;

  // Sorted by file offset. As extents do not overlap, their ends are sorted
  // too, so one binary search over contiguous memory finds any byte: a
  // content written in 10^5 pieces is looked up in a few cache lines, not
  // the seventeen scattered nodes of a balanced tree.
  std::vector<DeviceExtent> extents_;
};

}  // namespace quorvelfs_core::device_allocator
