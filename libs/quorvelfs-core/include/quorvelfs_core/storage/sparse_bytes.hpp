#pragma once
// The bytes of one in-memory content, kept in pages that exist only where
// bytes were written: a hole (a truncation or write far past the end) costs
// no memory and reads as zeros. What the pages hold is the content's
// storage, the count a capacity is charged.

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace quorvelfs_core::storage {

class SparseBytes {
 public:
  SparseBytes() = default;
  explicit SparseBytes(std::string_view bytes) { write(0, bytes); }

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // The bytes the pages hold: the written ones, zeros between them on one
  // page, and the ones `allocate` set aside; never a hole.
  [[nodiscard]] std::uint64_t stored() const { return stored_; }
  // How much `stored()` would grow if [offset, end) were written or
  // allocated.
  [[nodiscard]] std::uint64_t storage_growth(std::uint64_t offset, std::uint64_t end) const;

  // Copies the bytes from `offset` into `buffer`, zeros for holes; the count
  // stops at the end.
  std::size_t read(std::uint64_t offset, std::span<char> buffer) const;
  // Stores `bytes` at `offset`, extending the length to cover them. Throws
  // std::bad_alloc when memory runs out, with the bytes unchanged.
  void write(std::uint64_t offset, std::string_view bytes);
  // Gives every byte of [offset, end) storage, zeros where it was a hole,
  // and extends the length to `end`; the bytes already there stay. Throws
  // std::bad_alloc as `write` does.
  void allocate(std::uint64_t offset, std::uint64_t end);
  // Sets the length: growth is a hole, shrinking drops what lies past it.
  void resize(std::uint64_t size);
  // Turns [offset, end) into a hole; the length is unchanged.
  void zero(std::uint64_t offset, std::uint64_t end);

 private:
  static constexpr std::uint64_t kPageBytes = 64 * 1024;

  // Makes every page of [offset, end) hold at least up to `end` (zeros
  // where it held less); the first step of a write and of an allocation.
  void extend_pages(std::uint64_t offset, std::uint64_t end);

  // Page index to its bytes; a page holds no more than it was written up
  // to, so its missing tail, like a missing page, reads as zeros.
  std::map<std::uint64_t, std::vector<char>> pages_;
  std::uint64_t size_ = 0;
  std::uint64_t stored_ = 0;  // the sum of the pages' sizes
};

}  // namespace quorvelfs_core::storage
