#pragma once
// The byte buffers the codec reads from and writes to.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv_ssz {

// An owned, growable byte buffer: the output of every encoder.
using Bytes = std::vector<std::uint8_t>;

// A borrowed view of input bytes: decoders never read outside it.
using ByteView = std::span<const std::uint8_t>;

// The bytes of a field that carries text or JSON, viewed as characters.
inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes of a text, for a field that carries it.
inline Bytes bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Width of every offset and of every length prefix on the wire.
inline constexpr std::size_t offset_size = 4;

}  // namespace qv_ssz
