#pragma once
// The byte buffers the codec reads from and writes to.

#include <cstdint>
#include <span>
#include <vector>

namespace qv_ssz {

// An owned, growable byte buffer: the output of every encoder.
using Bytes = std::vector<std::uint8_t>;

// A borrowed view of input bytes: decoders never read outside it.
using ByteView = std::span<const std::uint8_t>;

// Width of every offset and of every length prefix on the wire.
inline constexpr std::size_t offset_size = 4;

}  // namespace qv_ssz
