#pragma once
// SipHash-1-3 with both 64-bit keys zero: the published hash behind inode
// numbers and path hashes, stable across runs, processes and machines.

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvelfs_core {

// Streaming form: the digest depends only on the concatenation of all bytes
// written, however they are split between calls.
class SipHasher13 {
 public:
  void write(std::string_view bytes);
  void write_u32_le(std::uint32_t value);
  void write_u64_le(std::uint64_t value);
  [[nodiscard]] std::uint64_t finish() const;

 private:
  void compress(std::uint64_t message_word);

  std::array<std::uint64_t, 4> state_{0x736f6d6570736575ULL, 0x646f72616e646f6dULL,
                                      0x6c7967656e657261ULL, 0x7465646279746573ULL};
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t tail_length_ = 0;
  std::uint64_t total_length_ = 0;
};

[[nodiscard]] std::uint64_t siphash13(std::string_view bytes);

}  // namespace quorvelfs_core
