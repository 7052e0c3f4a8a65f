/*
 * Decodes RIFF/WAVE bytes held in memory in two steps. read_header walks the chunks, has
 * parse_format check the fmt chunk, and returns at the data chunk with a Header that records where
 * the samples start and how long they claim to be. The caller then passes that Header with the
 * same bytes to read_i16_samples or read_f32_samples, which refuse sample kinds they do not cover,
 * cut the data out through data_of and convert it. Failures travel as ErrorChain values, and no
 * state is kept between calls.
 */
#include "qv_platform/wav_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"

namespace qv_platform::wav {
namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatIeeeFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kBasicFormatLength = 16;
constexpr std::size_t kExtensibleFormatLength = 40;
// The sub-format GUID of an extensible format chunk is a format tag followed
// by these fourteen bytes.
constexpr std::array<std::uint8_t, 14> kSubFormatGuidTail = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Assembling the value low byte first makes the result independent of the host's byte order:
  // 0x34 0x12 gives 0x1234. Nothing is checked here, so the caller must have established that both
  // bytes exist.
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The high half is widened before the shift; a 16-bit value would be promoted to int, and its
  // top bit would land in the sign.
  return static_cast<std::uint32_t>(u16_at(bytes, offset)) |
         static_cast<std::uint32_t>(u16_at(bytes, offset + 2)) << 16;
}

std::string_view id_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The view borrows the file's bytes without a terminator, so it must not outlive the buffer.
  return {reinterpret_cast<const char*>(bytes.data() + offset), 4};
}

std::string hex16(std::uint16_t value) {
  // Six characters and the terminator take seven bytes, so the text fits.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::unexpected<qv_base::ErrorChain> failure(std::string message) {
  return std::unexpected(qv_base::ErrorChain(std::move(message)));
}

std::string claims_more(std::string_view what, std::uint64_t claimed, std::size_t remaining) {
  return std::string(what) + " claims " + std::to_string(claimed) + " bytes but only " +
         std::to_string(remaining) + " remain";
}

std::expected<SampleType, qv_base::ErrorChain> extensible_sample_type(
    std::span<const std::uint8_t> format) {
  if (format.size() < kExtensibleFormatLength) {
    return failure("extensible fmt chunk is too short: " + std::to_string(format.size()) +
                   " bytes, at least 40 expected");
  }
  // The GUID fills bytes 24 to 39, which is why 40 bytes are required above. Its first two bytes
  // are the tag, and the other fourteen must match the fixed tail before the tag means anything.
  const std::span<const std::uint8_t> guid = format.subspan(24, 16);
  const std::uint16_t sub_format = u16_at(guid, 0);
  if (!std::ranges::equal(guid.subspan(2), kSubFormatGuidTail))
    return failure("extensible fmt chunk has an unknown sub-format GUID");
  if (sub_format == kFormatPcm)
    return SampleType::Integer;
  if (sub_format == kFormatIeeeFloat)
    return SampleType::Float;
  return failure("unsupported extensible sub-format " + hex16(sub_format));
}

std::expected<Header, qv_base::ErrorChain> parse_format(std::span<const std::uint8_t> format) {
  if (format.size() < kBasicFormatLength) {
    return failure("fmt chunk is too short: " + std::to_string(format.size()) +
                   " bytes, at least 16 expected");
  }
  Header header;
  const std::uint16_t format_tag = u16_at(format, 0);
  header.channels = u16_at(format, 2);
  header.sample_rate = u32_at(format, 4);
  const std::uint16_t block_align = u16_at(format, 12);
  header.bits_per_sample = u16_at(format, 14);

  switch (format_tag) {
    case kFormatPcm:
      header.sample_type = SampleType::Integer;
      break;
    case kFormatIeeeFloat:
      header.sample_type = SampleType::Float;
      break;
    case kFormatExtensible: {
      header.sample_type = QV_TRY(extensible_sample_type(format));
      // The call above has already insisted on 40 bytes, so offset 18 is in range here, which the
      // 16-byte check alone would not guarantee.
      const std::uint16_t valid_bits = u16_at(format, 18);
      if (valid_bits > header.bits_per_sample) {
        return failure("extensible fmt chunk has " + std::to_string(valid_bits) +
                       " valid bits in " + std::to_string(header.bits_per_sample) + "-bit samples");
      }
      break;
    }
    default:
      return failure("unsupported format tag " + hex16(format_tag));
  }
  if (header.channels == 0)
    return failure("fmt chunk has 0 channels");
  if (header.bits_per_sample == 0)
    return failure("fmt chunk has 0 bits per sample");
  // Samples occupy whole bytes, so the width is rounded up: 12 bits give (12 + 7) / 8 = 2 bytes.
  header.bytes_per_sample = static_cast<std::uint16_t>((header.bits_per_sample + 7) / 8);
  // The product is taken in 32 bits so that it cannot wrap to a matching 16-bit value. Two
  // channels of 12 bits need a block align of 2 * 2 = 4.
  if (block_align != std::uint32_t{header.channels} * header.bytes_per_sample) {
    return failure("block align " + std::to_string(block_align) + " does not match " +
                   std::to_string(header.channels) + " channels of " +
                   std::to_string(header.bits_per_sample) + " bits");
  }
  // The data offset and length are not filled in here; read_header does that when it reaches the
  // data chunk.
  return header;
}

}  // namespace

std::expected<Header, qv_base::ErrorChain> read_header(std::span<const std::uint8_t> file) {
  if (file.size() < 12)
    return failure("file ends inside the RIFF header: " + std::to_string(file.size()) + " bytes");
  if (id_at(file, 0) != "RIFF")
    return failure("no RIFF tag found");
  if (id_at(file, 8) != "WAVE")
    return failure("no WAVE tag found");

  // The RIFF size field is not trusted: the chunks are walked up to the end
  // of what the file really holds.
  std::optional<Header> format;
  std::size_t offset = 12;
  // The comparison is "less than" because skipping an absent pad byte can leave offset one past
  // the end.
  while (offset < file.size()) {
    if (file.size() - offset < 8) {
      return failure("file ends inside a chunk header at byte " + std::to_string(offset));
    }
    const std::string_view id = id_at(file, offset);
    const std::uint32_t length = u32_at(file, offset + 4);
    const std::size_t body = offset + 8;
    const std::size_t remaining = file.size() - body;

    if (id == "data") {
      if (!format)
        return failure("data chunk comes before the fmt chunk");
      // Never zero, since parse_format rejects zero channels and zero bits, so the remainder below
      // is defined.
      const std::uint32_t frame = std::uint32_t{format->channels} * format->bytes_per_sample;
      if (length % frame != 0) {
        return failure("data length " + std::to_string(length) + " is not a whole number of " +
                       std::to_string(frame) + "-byte frames");
      }
      format->data_offset = body;
      // The length is stored as claimed, even if it runs past the end of the file: the header
      // stays readable, and data_of reports the truncation when samples are wanted.
      format->data_length = length;
      return *format;
    }
    // This must precede the subspan and the step to the next chunk, both of which rely on the body
    // lying within the file.
    if (length > remaining)
      return failure(claims_more("chunk " + qv_base::quoted(id), length, remaining));
    if (id == "fmt ") {
      if (format)
        return failure("more than one fmt chunk");
      format = QV_TRY(parse_format(file.subspan(body, length)));
    }
    // Chunks are padded to an even length; a missing pad byte at the very
    // end only matters if another chunk were to follow.
    offset = body + length + (length & 1u);
  }
  return failure(format ? "no data chunk found" : "no fmt chunk found");
}

namespace {

// The data chunk, once it is known to lie within the file.
std::expected<std::span<const std::uint8_t>, qv_base::ErrorChain> data_of(
    std::span<const std::uint8_t> file, const Header& header) {
  // The header must come from read_header on these same bytes; otherwise data_offset could exceed
  // the size and the subtraction would wrap.
  const std::size_t remaining = file.size() - header.data_offset;
  if (header.data_length > remaining) {
    return failure(claims_more("data chunk", header.data_length, remaining) +
                   ": the file is truncated");
  }
  return file.subspan(header.data_offset, header.data_length);
}

}  // namespace

std::expected<std::vector<std::int16_t>, qv_base::ErrorChain> read_i16_samples(
    std::span<const std::uint8_t> file, const Header& header) {
  if (header.sample_type != SampleType::Integer)
    return failure("float samples cannot be read as 16-bit integers");
  if (header.bits_per_sample > 16) {
    return failure(std::to_string(header.bits_per_sample) +
                   "-bit integer samples are too wide to read as 16-bit values");
  }
  const auto data = QV_TRY(data_of(file, header));
  std::vector<std::int16_t> samples;
  samples.reserve(data.size() / header.bytes_per_sample);
  if (header.bytes_per_sample == 1) {
    // Eight-bit samples are unsigned with silence at 128, so 0, 128 and 255 become -128, 0 and
    // 127. They are not scaled up to the 16-bit range.
    for (const std::uint8_t byte : data)
      samples.push_back(static_cast<std::int16_t>(int{byte} - 128));
  } else {
    // Widths of 9 to 16 bits land here with two bytes each. read_header made the length a multiple
    // of the frame size, so a pair is never cut in half.
    for (std::size_t at = 0; at < data.size(); at += 2)
      samples.push_back(static_cast<std::int16_t>(u16_at(data, at)));
  }
  return samples;
}

std::expected<std::vector<float>, qv_base::ErrorChain> read_f32_samples(
    std::span<const std::uint8_t> file, const Header& header) {
  if (header.sample_type != SampleType::Float || header.bits_per_sample != 32) {
    return failure("only 32-bit float samples can be read, not " +
                   std::to_string(header.bits_per_sample) + "-bit " +
                   (header.sample_type == SampleType::Float ? "ones" : "integers"));
  }
  const auto data = QV_TRY(data_of(file, header));
  std::vector<float> samples;
  samples.reserve(data.size() / 4);
  // The bit pattern is taken over unchanged, so NaN, infinities and values beyond 1.0 reach the
  // caller as stored.
  for (std::size_t at = 0; at < data.size(); at += 4)
    samples.push_back(std::bit_cast<float>(u32_at(data, at)));
  return samples;
}

}  // namespace qv_platform::wav
