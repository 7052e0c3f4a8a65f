/*
 * Implements SipHash-1-3 as a streaming hash: input gathers into eight-byte little-endian words,
 * each mixed in with one round, and finish() adds the leftover bytes and the length before three
 * final rounds. How the input is split across write() calls does not change the result.
 */
#include "quorvelfs_core/siphash.hpp"

#include <bit>

namespace quorvelfs_core {
namespace {

void sip_round(std::array<std::uint64_t, 4>& v) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t message_word) {
  state_[3] ^= message_word;
  sip_round(state_);  // one compression round
  state_[0] ^= message_word;
}

void SipHasher13::write(std::string_view bytes) {
  total_length_ += bytes.size();
  for (char c : bytes) {
    // The unsigned char cast stops bytes of 0x80 and above from sign-extending over the rest of
    // the word. After "ab" the tail is 0x6261.
    tail_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * tail_length_);
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
}

void SipHasher13::write_u32_le(std::uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 4));
}

void SipHasher13::write_u64_le(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 8));
}

// Works on a copy of the state, so writing may go on afterwards.
std::uint64_t SipHasher13::finish() const {
  std::array<std::uint64_t, 4> v = state_;
  // The top byte holds the length modulo 256 and the tail has at most seven bytes, so they never
  // overlap: "abc" gives 0x0300000000636261.
  const std::uint64_t last = (total_length_ << 56) | tail_;
  v[3] ^= last;
  sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int round = 0; round < 3; ++round)
    sip_round(v);  // three finalisation rounds
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace quorvelfs_core
