#pragma once
// The bytes of one in-memory content, kept in pages that exist only where
// bytes were written: a hole (a truncation or write far past the end) costs
// no memory and reads as zeros.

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
  // Copies the bytes from `offset` into `buffer`, zeros for holes; the count
  // stops at the end.
  std::size_t read(std::uint64_t offset, std::span<char> buffer) const;
  // Stores `bytes` at `offset`, extending the length to cover them. Throws
  // std::bad_alloc when memory runs out, with the bytes unchanged.
  void write(std::uint64_t offset, std::string_view bytes);
  // Sets the length: growth is a hole, shrinking drops what lies past it.
  void resize(std::uint64_t size);
  // Turns [offset, end) into a hole; the length is unchanged.
  void zero(std::uint64_t offset, std::uint64_t end);

 private:
  static constexpr std::uint64_t kPageBytes = 64 * 1024;

  // Page index to its bytes; a page holds no more than it was written up
  // to, so its missing tail, like a missing page, reads as zeros.
  std::map<std::uint64_t, std::vector<char>> pages_;
  std::uint64_t size_ = 0;
};

}  // namespace quorvelfs_core::storage
