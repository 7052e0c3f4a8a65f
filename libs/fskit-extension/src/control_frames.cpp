/*
 * Packs and unpacks the length-prefixed frames that carry control requests and responses, and
 * renders bytes as hex for logs. A frame is a four-byte little-endian length followed by the
 * payload. Reading checks the length against the bytes at hand before taking a view of them, while
 * writing builds a new string.
 */
#include "quorvelfs_fskit/control_frames.hpp"

#include <algorithm>

#include "quorvelfs_proto/response.hpp"

namespace quorvelfs_fskit {
namespace {

constexpr std::size_t kPreviewBytes = 16;

std::string hex_of(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // A plain char may be negative, which would make the shift and the digit index wrong; as
    // unsigned, 0xAF gives index 10 and 15, "af".
    const auto byte = static_cast<unsigned char>(c);
    if (!text.empty())
      text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<RequestFrame, RequestFrameFault> read_request_frame(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFrameHeaderSize)
    return std::unexpected(RequestFrameFault::no_length);
  const std::uint32_t length = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
  // Computed in 64 bits: a length near 2^32 must not wrap to a small total.
  if (bytes.size() < std::uint64_t{length} + kFrameHeaderSize)
    return std::unexpected(RequestFrameFault::short_payload);
  // The payload is a view into the caller's bytes and lives no longer than they do. Bytes beyond
  // the stated length are left out without an error.
  return RequestFrame{length, bytes.subspan(kFrameHeaderSize, length)};
}

std::string frame_response(std::string_view response) {
  // A response of 300 bytes starts with 2C 01 00 00.
  const auto length = static_cast<std::uint32_t>(response.size());
  std::string frame;
  frame.reserve(kFrameHeaderSize + response.size());
  for (int shift = 0; shift < 32; shift += 8)
    frame += static_cast<char>((length >> shift) & 0xFF);
  frame += response;
  return frame;
}

// Returns the encoded error without a length prefix; a caller that sends it as a frame must still
// pass it through frame_response.
std::string error_response(std::string_view message, std::uint32_t code) {
  namespace messages = quorvelfs_proto::messages;
  const qv_ssz::Bytes encoded = qv_ssz::encode(messages::Response(messages::response::Error{
      messages::ErrorResponse{.message = qv_ssz::bytes_of(message), .code = code}}));
  return {reinterpret_cast<const char*>(encoded.data()), encoded.size()};
}

std::string hex_preview(std::string_view bytes) {
  return hex_of(bytes.substr(0, std::min(bytes.size(), kPreviewBytes)));
}

std::string hex_preview(std::span<const std::uint8_t> bytes) {
  return hex_preview(as_chars(bytes));
}

std::string hex_bytes(std::string_view bytes) {
  return hex_of(bytes);
}

}  // namespace quorvelfs_fskit
