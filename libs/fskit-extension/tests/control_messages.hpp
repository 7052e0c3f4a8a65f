#pragma once
// Control requests and responses as a client of the volume writes and reads
// them: SSZ messages of the control protocol behind a 32-bit little-endian
// length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"

namespace quorvelfs_fskit::testing {

namespace messages = quorvelfs_proto::messages;

inline std::string length_prefix(std::uint32_t length) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8)
    bytes += static_cast<char>((length >> shift) & 0xFF);
  return bytes;
}

inline std::string request_frame(const messages::Request& request) {
  const qv_ssz::Bytes encoded = qv_ssz::encode(request);
  return length_prefix(static_cast<std::uint32_t>(encoded.size())) +
         std::string(encoded.begin(), encoded.end());
}

inline messages::Request branch_list_request() {
  return messages::request::BranchList{qv_ssz::bytes_of("test")};
}

inline messages::Request snapshot_list_request() {
  return messages::request::SnapshotList{qv_ssz::bytes_of("test")};
}

inline messages::Request snapshot_create_request(std::string_view name) {
  return messages::request::SnapshotCreate{
      {.tag = qv_ssz::bytes_of("test"),
       .payload = {.name = qv_ssz::bytes_of(name), .branch_id = std::nullopt}}};
}

inline messages::Request branch_delete_request(std::string_view branch) {
  return messages::request::BranchDelete{
      {.tag = qv_ssz::bytes_of("test"), .payload = {.text_a = qv_ssz::bytes_of(branch)}}};
}

// The response a whole frame holds; nothing when the frame is short, its
// length is 0 or its bytes do not decode.
inline std::optional<messages::Response> response_of_frame(std::string_view frame) {
  if (frame.size() < 4)
    return std::nullopt;
  const std::uint32_t length =
      std::uint32_t(std::uint8_t(frame[0])) | std::uint32_t(std::uint8_t(frame[1])) << 8 |
      std::uint32_t(std::uint8_t(frame[2])) << 16 | std::uint32_t(std::uint8_t(frame[3])) << 24;
  if (length == 0 || frame.size() != std::size_t{length} + 4)
    return std::nullopt;
  const qv_ssz::Bytes bytes(frame.begin() + 4, frame.end());
  auto decoded = qv_ssz::decode<messages::Response>(bytes);
  if (!decoded)
    return std::nullopt;
  return std::move(*decoded);
}

}  // namespace quorvelfs_fskit::testing
