/*
 * Computes a keyed 64-bit SipHash-2-4 of a byte string. The key seeds four words of state, the
 * input goes in as little-endian words with two rounds apiece, and four closing rounds mix the
 * state before it is folded into one word. The algorithm fixes the order of these steps and the
 * rotations, so a change to them changes the results.
 */
#include "qv_platform/fskit/sip_hash.hpp"

#include <bit>
#include <cstddef>

namespace qv_platform::fskit {
namespace {

struct SipState {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void take(std::uint64_t word) noexcept {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

// Up to eight bytes from `bytes`, little-endian, whatever the host's order.
std::uint64_t word_of(std::string_view bytes) noexcept {
  std::uint64_t word = 0;
  for (std::size_t index = 0; index < bytes.size(); ++index)
    word |= std::uint64_t{static_cast<unsigned char>(bytes[index])} << (8 * index);
  return word;
}

}  // namespace

std::uint64_t sip_hash_2_4(const SipHashKey& key, std::string_view bytes) noexcept {
  SipState state{.v0 = key.k0 ^ 0x736f6d6570736575ULL,
                 .v1 = key.k1 ^ 0x646f72616e646f6dULL,
                 .v2 = key.k0 ^ 0x6c7967656e657261ULL,
                 .v3 = key.k1 ^ 0x7465646279746573ULL};
  // With 13 bytes, whole is 8: one full word, then five bytes for the last. At most seven remain,
  // which leaves the top byte free.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8)
    state.take(word_of(bytes.substr(at, 8)));
  // The last word carries the length's low byte in its top byte.
  state.take(word_of(bytes.substr(whole)) | (std::uint64_t{bytes.size() & 0xff} << 56));
  state.v2 ^= 0xff;
  for (int round = 0; round < 4; ++round)
    state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace qv_platform::fskit
