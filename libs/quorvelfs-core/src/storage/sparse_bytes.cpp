/*
 * Holds content as pages in an ordered map, where absent pages and anything past a page's own size
 * read as zeros. Writing and allocating first reserve room in every page touched, the step that
 * can run out of memory, and only then change sizes and bytes. size_ is the logical length, while
 * stored_ sums the page sizes and so leaves out the holes.
 */
#include "quorvelfs_core/storage/sparse_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvelfs_core::storage {

SparseBytes::Page::Page(const Page& other) {
  reserve(other.size_);
  if (other.size_ > 0)
    std::memcpy(bytes_.get(), other.bytes_.get(), other.size_);
  size_ = other.size_;
}

// The copy is complete before it replaces this page, so a failed allocation leaves the page as it
// was.
SparseBytes::Page& SparseBytes::Page::operator=(const Page& other) {
  if (this != &other)
    *this = Page(other);
  return *this;
}

void SparseBytes::Page::reserve(std::uint64_t needed) {
  if (needed <= room_)
    return;
  // Doubling, up to a whole page, keeps the moves of a page written in
  // small pieces few; a page written once gets just what it holds.
  const std::uint64_t room = std::min(kPageBytes, std::max<std::uint64_t>(needed, 2 * room_));
  // realloc keeps the bytes, and grows the block where it lies when it can.
  char* grown = static_cast<char*>(std::realloc(bytes_.get(), room));
  // When realloc fails, the old block is untouched and still owned by bytes_.
  if (grown == nullptr)
    throw std::bad_alloc();
  (void)bytes_.release();
  // Ownership was released first because realloc has already dealt with the old block; reset would
  // otherwise free it a second time.
  bytes_.reset(grown);
  room_ = static_cast<std::uint32_t>(room);
}

// Must agree with what extend_pages adds to stored_. A page stores everything from its start, so a
// gap before `offset` counts too: with pages of 4,096 bytes and none stored, the range 5,000 to
// 6,000 costs 1,904, not 1,000.
std::uint64_t SparseBytes::storage_growth(std::uint64_t offset, std::uint64_t end) const {
  if (offset >= end)
    return 0;
  std::uint64_t growth = 0;
  const std::uint64_t last = (end - 1) / kPageBytes;
  for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
    const std::uint64_t needed = std::min(end - index * kPageBytes, kPageBytes);
    const auto page = pages_.find(index);
    const std::uint64_t held = page == pages_.end() ? 0 : page->second.size();
    growth += needed > held ? needed - held : 0;
  }
  return growth;
}

std::size_t SparseBytes::read(std::uint64_t offset, std::span<char> buffer) const {
  if (offset >= size_)
    return 0;
  const std::size_t count = std::min<std::uint64_t>(buffer.size(), size_ - offset);
  // Zeros go in first, so holes need no further work and only stored pieces are copied over them.
  std::fill_n(buffer.data(), count, '\0');
  const std::uint64_t end = offset + count;
  for (auto page = pages_.lower_bound(offset / kPageBytes);
       page != pages_.end() && page->first * kPageBytes < end; ++page) {
    const std::uint64_t start = page->first * kPageBytes;
    const std::uint64_t from = std::max(offset, start);
    const std::uint64_t to = std::min(end, start + page->second.size());
    if (from < to)
      std::memcpy(buffer.data() + (from - offset), page->second.data() + (from - start), to - from);
  }
  return count;
}

// If memory runs out midway, pages already added have size 0 and read as zeros, so the content
// looks unchanged.
void SparseBytes::reserve_pages(std::uint64_t offset, std::uint64_t end) {
  if (offset >= end)
    return;
  const std::uint64_t last = (end - 1) / kPageBytes;
  for (std::uint64_t index = offset / kPageBytes; index <= last; ++index)
    pages_[index].reserve(std::min(end - index * kPageBytes, kPageBytes));
}

// reserve_pages must have run for the same range, as this neither adds pages nor makes room. The
// caller fills the bytes from `keep_from` on: write passes its offset, while allocate passes `end`
// to have everything zeroed.
void SparseBytes::extend_pages(std::uint64_t offset, std::uint64_t end, std::uint64_t keep_from) {
  if (offset >= end)
    return;
  const std::uint64_t last = (end - 1) / kPageBytes;
  for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
    Page& page = pages_.at(index);
    const std::uint64_t start = index * kPageBytes;
    const std::uint64_t needed = std::min(end - start, kPageBytes);
    const std::uint64_t held = page.size();
    if (held >= needed)
      continue;
    // The room past the size may hold bytes cut off earlier: whatever the
    // caller does not fill is zeroed.
    const std::uint64_t zeros_end = std::clamp(keep_from, start + held, start + needed) - start;
    // With 10 bytes held, 50 needed and `keep_from` at 30 within the page, bytes 10 to 30 are
    // zeroed.
    std::memset(page.data() + held, 0, zeros_end - held);
    page.set_size(needed);
    stored_ += needed - held;
  }
}

void SparseBytes::write(std::uint64_t offset, std::string_view bytes) {
  const std::uint64_t end = offset + bytes.size();
  if (!bytes.empty()) {
    reserve_pages(offset, end);
    extend_pages(offset, end, offset);
    const std::uint64_t last = (end - 1) / kPageBytes;
    for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
      const std::uint64_t start = index * kPageBytes;
      const std::uint64_t from = std::max(offset, start);
      const std::uint64_t to = std::min(end, start + kPageBytes);
      std::memcpy(pages_.at(index).data() + (from - start), bytes.data() + (from - offset),
                  to - from);
    }
  }
  // Outside the branch, so an empty write past the end still moves the size.
  size_ = std::max(size_, end);
}

void SparseBytes::allocate(std::uint64_t offset, std::uint64_t end) {
  reserve_pages(offset, end);
  extend_pages(offset, end, end);
  size_ = std::max(size_, end);
}

void SparseBytes::resize(std::uint64_t size) {
  // Dropping the cut bytes makes them read as zeros if the content grows again.
  if (size < size_)
    zero(size, size_);
  size_ = size;
}

void SparseBytes::zero(std::uint64_t offset, std::uint64_t end) {
  for (auto page = pages_.lower_bound(offset / kPageBytes);
       page != pages_.end() && page->first * kPageBytes < end;) {
    const std::uint64_t start = page->first * kPageBytes;
    const std::uint64_t held = page->second.size();
    const std::uint64_t from = std::max(offset, start) - start;
    const std::uint64_t to = std::min(end - start, held);
    // Everything the page holds is covered, so the page goes. With 100 bytes held, zeroing 40 to
    // 200 instead cuts it to 40, and zeroing 40 to 60 clears bytes in place without freeing any.
    if (from == 0 && to == held) {
      stored_ -= held;
      page = pages_.erase(page);
      continue;
    }
    if (from < to && to == held) {
      page->second.set_size(from);  // a cut tail reads as zeros
      stored_ -= held - from;
    } else if (from < to) {
      std::memset(page->second.data() + from, 0, to - from);
    }
    ++page;
  }
}

}  // namespace quorvelfs_core::storage
