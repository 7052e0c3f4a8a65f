#pragma once
// The frames of the in-volume control channel, the same for the control file
// and the control attribute: a payload length as an unsigned 32-bit
// little-endian number, then the payload. A request frame may be followed by
// bytes that are ignored; a response frame of length 0 says that no response
// was obtained.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvelfs_fskit {

inline constexpr std::size_t kFrameHeaderSize = 4;
// The room the volume first gives a control response. Every answer but a
// listing fits: the control server refuses names that would not.
inline constexpr std::size_t kControlResponseCapacity = 4096;
// The most room a listing is given, doubling from the first: a volume of
// some hundred thousand snapshots.
inline constexpr std::size_t kLargestControlResponse = std::size_t{64} << 20;

// Why bytes hold no whole request frame.
enum class RequestFrameFault : std::uint8_t {
  no_length,      // fewer than the four length bytes
  short_payload,  // fewer payload bytes than the length says
};

struct RequestFrame {
  std::uint32_t payload_length = 0;
  std::span<const std::uint8_t> payload;
};

// The frame at the start of `bytes`.
[[nodiscard]] std::expected<RequestFrame, RequestFrameFault> read_request_frame(
    std::span<const std::uint8_t> bytes);

// `response` behind its length.
[[nodiscard]] std::string frame_response(std::string_view response);

// An encoded `Error` response of the volume's own, with `message` and `code`.
[[nodiscard]] std::string error_response(std::string_view message, std::uint32_t code);

// The first 16 bytes (fewer when shorter) as two lowercase hexadecimal
// digits each, joined by single spaces: "00 0a ff".
[[nodiscard]] std::string hex_preview(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_preview(std::string_view bytes);
// Every byte the same way.
[[nodiscard]] std::string hex_bytes(std::string_view bytes);

}  // namespace quorvelfs_fskit
