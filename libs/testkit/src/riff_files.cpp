/*
 * Builds RIFF files in memory, little-endian throughout, including deliberately malformed ones.
 * The append functions write single numbers, the format functions assemble a chunk from them, and
 * riff_file joins chunks under one header.
 */
#include "qv_testkit/riff_files.hpp"

#include <bit>

namespace qv_testkit {

// Low byte first: 0x1234 is stored as 34 12.
void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_u32(Bytes& out, std::uint32_t value) {
  append_u16(out, static_cast<std::uint16_t>(value));
  append_u16(out, static_cast<std::uint16_t>(value >> 16));
}

Bytes le16(std::initializer_list<std::int16_t> values) {
  Bytes out;
  for (const std::int16_t value : values)
    append_u16(out, static_cast<std::uint16_t>(value));
  return out;
}

Bytes le_floats(std::initializer_list<float> values) {
  Bytes out;
  for (const float value : values)
    append_u32(out, std::bit_cast<std::uint32_t>(value));
  return out;
}

// The form and the chunk ids go in as given, so the caller must make each four characters long.
Bytes riff_file(const std::vector<Chunk>& chunks, const std::string& form) {
  Bytes body(form.begin(), form.end());
  for (const Chunk& chunk : chunks) {
    body.insert(body.end(), chunk.id.begin(), chunk.id.end());
    // A claimed length changes only this field; the real body and its padding still follow.
    append_u32(body, chunk.claimed_length.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    body.insert(body.end(), chunk.body.begin(), chunk.body.end());
    // Chunks start at even offsets. A body of 3 bytes has length 3 in its header but takes 4 in
    // the file, and the outer size counts the extra byte.
    if (chunk.body.size() % 2 == 1)
      body.push_back(0);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  // Leaves out the 8 bytes of "RIFF" and of the size itself, so form "WAVE" without chunks gives
  // 4.
  append_u32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Chunk format_chunk(const FormatFields& fields) {
  Bytes body;
  append_u16(body, fields.tag);
  append_u16(body, fields.channels);
  append_u32(body, fields.sample_rate);
  append_u32(body, fields.sample_rate * fields.block_align);
  append_u16(body, fields.block_align);
  append_u16(body, fields.bits);
  return {"fmt ", body};
}

Chunk extensible_format_chunk(std::uint16_t channels, std::uint16_t bits, std::uint16_t sub_format,
                              bool guid_tail_ok) {
  // Each sample takes whole bytes: 2 channels of 20 bits need 2 * 3 = 6 bytes.
  const auto block_align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  Chunk chunk =
      format_chunk({.tag = 0xFFFE, .channels = channels, .block_align = block_align, .bits = bits});
  append_u16(chunk.body, 22);    // size of the extension
  append_u16(chunk.body, bits);  // valid bits
  append_u32(chunk.body, 0);     // channel mask
  append_u16(chunk.body, sub_format);
  // These 14 bytes complete the 16-byte GUID that `sub_format` begins; 2 + 4 + 16 makes the 22
  // announced above.
  const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  chunk.body.insert(chunk.body.end(), tail.begin(), tail.end());
  // Changing one byte spoils the GUID but keeps the chunk's length and its other fields valid.
  if (!guid_tail_ok)
    chunk.body.back() ^= 0xFF;
  return chunk;
}

}  // namespace qv_testkit
