#include "quorvelfs_core/storage/sparse_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace quorvelfs_core::storage {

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

void SparseBytes::write(std::uint64_t offset, std::string_view bytes) {
  const std::uint64_t end = offset + bytes.size();
  if (!bytes.empty()) {
    // Every page the bytes need is made first; only growth with zeros can
    // throw, which leaves what any read sees unchanged.
    const std::uint64_t last = (end - 1) / kPageBytes;
    for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
      std::vector<char>& page = pages_[index];
      const std::uint64_t needed = std::min(end - index * kPageBytes, kPageBytes);
      if (page.size() < needed)
        page.resize(needed, '\0');
    }
    for (std::uint64_t index = offset / kPageBytes; index <= last; ++index) {
      const std::uint64_t start = index * kPageBytes;
      const std::uint64_t from = std::max(offset, start);
      const std::uint64_t to = std::min(end, start + kPageBytes);
      std::memcpy(pages_[index].data() + (from - start), bytes.data() + (from - offset), to - from);
    }
  }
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
      page = pages_.erase(page);
      continue;
    }
    if (from < to && to == held) {
      page->second.resize(from);  // a cut tail reads as zeros
    } else if (from < to) {
      std::fill(page->second.begin() + from, page->second.begin() + to, '\0');
    }
    ++page;
  }
}

}  // namespace quorvelfs_core::storage
