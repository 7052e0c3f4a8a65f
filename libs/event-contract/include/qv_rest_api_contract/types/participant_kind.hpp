#pragma once
// The kind of a session participant: one byte, 0 to 5, stored in place in
// SessionParticipantEvent. Its values are named by the producers.

#include <cstddef>
#include <cstdint>

#include <qv_ssz/ssz.hpp>

namespace qv_rest_api_contract::types {

enum class ParticipantKind : std::uint8_t {};
constexpr std::size_t ssz_enum_count(ParticipantKind) {
  return 6;
}

}  // namespace qv_rest_api_contract::types

// Read like a selector byte: decoded on its own, an empty input is a missing
// byte (out-of-bounds byte 0) and the first byte is checked before the length.
// Inside a record it always gets exactly its one byte, like any enumeration.
template <>
struct qv_ssz::Codec<qv_rest_api_contract::types::ParticipantKind> {
  using Kind = qv_rest_api_contract::types::ParticipantKind;
  static constexpr std::size_t count = ssz_enum_count(Kind{});
  static constexpr bool is_fixed_size = true;
  static constexpr std::size_t fixed_size = 1;

  static void encode(Kind value, Bytes& out) { out.push_back(static_cast<std::uint8_t>(value)); }
  static DecodeResult<Kind> decode(ByteView bytes) {
    if (bytes.empty())
      return std::unexpected(DecodeError::out_of_bounds_byte(0));
    if (bytes[0] >= count)
      return std::unexpected(DecodeError::union_selector_invalid(bytes[0]));
    if (bytes.size() != 1)
      return std::unexpected(DecodeError::invalid_byte_length(bytes.size(), 1));
    return static_cast<Kind>(bytes[0]);
  }
};
