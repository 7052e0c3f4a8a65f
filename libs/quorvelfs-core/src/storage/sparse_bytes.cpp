#include "quorvelfs_core/storage/sparse_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace quorvelfs_core::storage {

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

void SparseBytes::extend_pages(std::uint64_t offset, std::uint64_t end) {
  if (offset >= end)
    return;
  // Every page is made first; only growth with zeros can throw, which
  // leaves what any read sees unchanged, and the count follows each page.
  const std::uint64_t last = (end - 1) / kPageBytes;
  for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
    std::vector<char>& page = pages_[index];
    const std::uint64_t needed = std::min(end - index * kPageBytes, kPageBytes);
    if (page.size() < needed) {
      const std::uint64_t held = page.size();
      page.resize(needed, '\0');
      stored_ += needed - held;
    }
  }
}

void SparseBytes::write(std::uint64_t offset, std::string_view bytes) {
  const std::uint64_t end = offset + bytes.size();
  if (!bytes.empty()) {
    extend_pages(offset, end);
    const std::uint64_t last = (end - 1) / kPageBytes;
    for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
      const std::uint64_t start = index * kPageBytes;
      const std::uint64_t from = std::max(offset, start);
      const std::uint64_t to = std::min(end, start + kPageBytes);
      std::memcpy(pages_[index].data() + (from - start), bytes.data() + (from - offset), to - from);
    }
  }
  size_ = std::max(size_, end);
}

void SparseBytes::allocate(std::uint64_t offset, std::uint64_t end) {
  extend_pages(offset, end);
  size_ = std::max(size_, end);
}

void SparseBytes::resize(std::uint64_t size) {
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
    if (from == 0 && to == held) {
      stored_ -= held;
      page = pages_.erase(page);
      continue;
    }
    if (from < to && to == held) {
      page->second.resize(from);  // a cut tail reads as zeros
      stored_ -= held - from;
    } else if (from < to) {
      std::fill(page->second.begin() + from, page->second.begin() + to, '\0');
    }
    ++page;
  }
}

}  // namespace quorvelfs_core::storage
