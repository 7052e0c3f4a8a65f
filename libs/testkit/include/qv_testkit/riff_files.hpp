#pragma once
// Hand-built RIFF/WAVE files, for tests of readers and of code that replays
// sound from files:
//
//   const auto file = riff_file({format_chunk({.sample_rate = 8000}),
//                                {"data", le16({0, 32767, -32768})}});

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv_testkit {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
  std::string id;
  Bytes body;
  std::optional<std::uint32_t> claimed_length = std::nullopt;  // else the body's length
};

// "RIFF", the total size, `form` and the chunks, each padded to an even length.
[[nodiscard]] Bytes riff_file(const std::vector<Chunk>& chunks, const std::string& form = "WAVE");

struct FormatFields {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::uint16_t block_align = 2;
  std::uint16_t bits = 16;
};
// A 16-byte format chunk.
[[nodiscard]] Chunk format_chunk(const FormatFields& fields);
// A 40-byte extensible format chunk whose sub-format GUID starts with
// `sub_format`; `guid_tail_ok` false spoils the rest of the GUID.
[[nodiscard]] Chunk extensible_format_chunk(std::uint16_t channels, std::uint16_t bits,
                                            std::uint16_t sub_format, bool guid_tail_ok = true);

void append_u16(Bytes& out, std::uint16_t value);
void append_u32(Bytes& out, std::uint32_t value);
[[nodiscard]] Bytes le16(std::initializer_list<std::int16_t> values);
[[nodiscard]] Bytes le_floats(std::initializer_list<float> values);

}  // namespace qv_testkit
