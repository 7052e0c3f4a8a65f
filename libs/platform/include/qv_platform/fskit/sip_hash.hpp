#pragma once
// SipHash-2-4: a 64-bit hash keyed with 128 bits. Without the key, nobody
// can pick inputs whose hashes meet more often than chance has them meet,
// which a plain hash of a name lets anyone do in a fraction of a second.
//
//   const SipHashKey key{0x0706050403020100, 0x0f0e0d0c0b0a0908};
//   sip_hash_2_4(key, "")  // 0x726fdb47dd0e0e31

#include <cstdint>
#include <string_view>

namespace qv_platform::fskit {

struct SipHashKey {
  std::uint64_t k0 = 0;  // the key's first eight bytes, little-endian
  std::uint64_t k1 = 0;  // its last eight
};

[[nodiscard]] std::uint64_t sip_hash_2_4(const SipHashKey& key, std::string_view bytes) noexcept;

}  // namespace qv_platform::fskit
