#include "qv_platform/fskit/offloaded_mover.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "answer_of.hpp"

namespace qv_platform::fskit {
namespace {

// What the kernel's packer would hold: it takes every extent offered.
class CollectingPacker final : public ExtentPacker {
 public:
  bool pack_extent(const Extent& extent) override {
    extents.push_back(extent);
    return true;
  }
  std::vector<Extent> extents;
};

std::uint64_t next_operation_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The part of `extent` inside [from, to), as file offsets; empty when none.
struct Overlap {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  [[nodiscard]] std::uint64_t device_offset(const Extent& extent) const {
    return extent.physical_offset + (begin - extent.logical_offset);
  }
};

Overlap overlap(const Extent& extent, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t begin = std::max(extent.logical_offset, from);
  const std::uint64_t end = std::min(extent.logical_offset + extent.length, to);
  return begin < end ? Overlap{begin, end} : Overlap{begin, begin};
}

}  // namespace

FsResult<std::vector<Extent>> OffloadedMover::blockmap(const std::shared_ptr<Item>& item,
                                                       std::uint64_t offset, std::uint64_t length,
                                                       OffloadedIoFlags flags) {
  CollectingPacker packer;
  const FsResult<void> mapped = answer_of<void>("blockmapFile", [&](Reply<void> reply) {
    offloaded_.blockmap_file(item, offset, length, flags, next_operation_id(), packer,
                             std::move(reply));
  });
  if (!mapped)
    return std::unexpected(mapped.error());
  return std::move(packer.extents);
}

FsResult<void> OffloadedMover::complete(const std::shared_ptr<Item>& item, std::uint64_t offset,
                                        std::uint64_t length, const FsResult<void>& status,
                                        OffloadedIoFlags flags) {
  return answer_of<void>("completeIO", [&](Reply<void> reply) {
    offloaded_.complete_io(item, offset, length, status, flags, next_operation_id(),
                           std::move(reply));
  });
}

FsResult<std::size_t> OffloadedMover::read(const std::shared_ptr<Item>& item, std::uint64_t offset,
                                           std::span<std::uint8_t> buffer) {
  const auto attributes = answer_of<ItemAttributes>(
      "getAttributes", [&](auto reply) { operations_.get_attributes({}, item, std::move(reply)); });
  if (!attributes)
    return std::unexpected(attributes.error());
  const std::uint64_t size = attributes->size();
  if (offset >= size || buffer.empty())
    return 0;
  const std::uint64_t end = offset + std::min<std::uint64_t>(buffer.size(), size - offset);
  auto* const bytes = reinterpret_cast<char*>(buffer.data());

  FsResult<void> status;
  std::uint64_t at = offset;
  while (at < end && status) {
    auto extents = blockmap(item, at, end - at, OffloadedIoFlags::reading());
    std::uint64_t covered = at;
    if (extents) {
      for (const Extent& extent : *extents) {
        const Overlap part = overlap(extent, covered, end);
        if (part.begin != covered || part.end == part.begin)
          break;  // extents are laid end to end; anything else is not ours to trust
        status = device_->read_at({bytes + (part.begin - offset), part.end - part.begin},
                                  part.device_offset(extent));
        if (!status)
          break;
        covered = part.end;
      }
    } else if (extents.error() != error_for_posix(ENOTSUP)) {
      status = std::unexpected(extents.error());
      break;
    }
    if (covered == at) {
      // Nothing written here: zeros up to the next block, where a later
      // write may have landed.
      const std::uint64_t next_block = (at / block_size_ + 1) * block_size_;
      covered = std::min(end, next_block);
      std::memset(bytes + (at - offset), 0, covered - at);
    }
    at = covered;
  }
  if (const auto completed =
          complete(item, offset, end - offset, status, OffloadedIoFlags::reading());
      status && !completed)
    status = std::unexpected(completed.error());
  if (!status)
    return std::unexpected(status.error());
  return end - offset;
}

FsResult<std::size_t> OffloadedMover::write(const std::shared_ptr<Item>& item, std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return 0;
  const auto attributes = answer_of<ItemAttributes>(
      "getAttributes", [&](auto reply) { operations_.get_attributes({}, item, std::move(reply)); });
  if (!attributes)
    return std::unexpected(attributes.error());
  const std::uint64_t size_before = attributes->size();
  const std::uint64_t end = offset + bytes.size();

  // The kernel moves whole blocks: the bytes of the first and last block
  // around the write are read and written back with it, so every written
  // range starts on a block and a read that meets unwritten bytes may skip
  // to the next block. Bytes past the old end of the file are zeros, and
  // the transfer stops at the new end.
  const std::uint64_t first = offset / block_size_ * block_size_;
  const std::uint64_t last = (end + block_size_ - 1) / block_size_ * block_size_;
  const std::uint64_t stop = std::max(end, std::min(last, size_before));
  std::vector<std::uint8_t> blocks(stop - first, 0);
  if (first < offset) {
    if (auto head = read(item, first, std::span(blocks).first(offset - first)); !head)
      return std::unexpected(head.error());
  }
  if (end < stop) {
    if (auto tail = read(item, end, std::span(blocks).subspan(end - first)); !tail)
      return std::unexpected(tail.error());
  }
  std::copy(bytes.begin(), bytes.end(),
            blocks.begin() + static_cast<std::ptrdiff_t>(offset - first));
  const std::string_view data(reinterpret_cast<const char*>(blocks.data()), blocks.size());

  FsResult<void> status;
  std::uint64_t at = first;
  while (at < stop && status) {
    auto extents = blockmap(item, at, stop - at, OffloadedIoFlags::writing());
    if (!extents) {
      status = std::unexpected(extents.error());
      break;
    }
    std::uint64_t covered = at;
    for (const Extent& extent : *extents) {
      const Overlap part = overlap(extent, covered, stop);
      if (part.begin != covered || part.end == part.begin)
        break;
      status = device_->write_at(data.substr(part.begin - first, part.end - part.begin),
                                 part.device_offset(extent));
      if (!status)
        break;
      covered = part.end;
    }
    if (status && covered == at)
      status = std::unexpected(error_for_posix(EIO));  // a map that places nothing
    at = covered;
  }
  // The completion is reported whatever happened, as the kernel does; a
  // write stands only when the volume also accepted it.
  const auto completed = complete(item, first, stop - first, status, OffloadedIoFlags::writing());
  if (!status)
    return std::unexpected(status.error());
  if (!completed)
    return std::unexpected(completed.error());
  return bytes.size();
}

}  // namespace qv_platform::fskit
