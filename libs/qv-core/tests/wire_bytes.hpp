#pragma once
// Spelling out expected wire bytes piece by piece, so golden frames read like
// their layout: a count, a selector, fixed fields, offsets, contents.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qv_core::testing {

using WireBytes = std::vector<std::uint8_t>;

inline WireBytes le(std::uint64_t value, int width) {
  WireBytes out;
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}
inline WireBytes u8(std::uint8_t value) {
  return {value};
}
inline WireBytes u32(std::uint32_t value) {
  return le(value, 4);
}
inline WireBytes u64(std::uint64_t value) {
  return le(value, 8);
}
inline WireBytes text(std::string_view value) {
  return WireBytes(value.begin(), value.end());
}

inline WireBytes cat(std::initializer_list<WireBytes> pieces) {
  WireBytes out;
  for (const auto& piece : pieces)
    out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace qv_core::testing
