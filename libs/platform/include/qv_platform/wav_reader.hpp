#pragma once
// Reading RIFF/WAVE files held in memory: the format and place of the data,
// then the samples as 16-bit integers or 32-bit floats. A failure is one
// message; callers give it their own context.
//
//   const auto header = QV_TRY(qv_platform::wav::read_header(bytes));
//   if (header.sample_type == qv_platform::wav::SampleType::Integer)
//     const auto samples = QV_TRY(qv_platform::wav::read_i16_samples(bytes, header));
//
// Nothing here sizes an allocation from a header field before the bytes it
// describes are known to be there.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"

namespace qv_platform::wav {

enum class SampleType : std::uint8_t { Integer, Float };

struct Header {
  SampleType sample_type = SampleType::Integer;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;  // the container's width
  std::uint16_t bytes_per_sample = 0;
  std::size_t data_offset = 0;    // where the data chunk's bytes start
  std::uint32_t data_length = 0;  // as the data chunk claims it
};

// The format and the place of the data: integer PCM, IEEE float and
// extensible format chunks (the extensible one by its sub-format); other
// chunks are skipped with their pad byte. Fails when the header cannot be
// read: missing "RIFF" or "WAVE" tags, a format chunk that is missing, too
// short, of an unknown format or inconsistent, a chunk or the header cut
// short, no data chunk, or a data length that is not a whole number of frames.
[[nodiscard]] std::expected<Header, qv_base::ErrorChain> read_header(
    std::span<const std::uint8_t> file);

// Every integer sample of the data chunk, in file order: 16-bit samples as
// stored, 8-bit ones as the stored byte minus 128. Fails for float files,
// integers wider than 16 bits, and a data chunk that runs past the end of the
// file.
[[nodiscard]] std::expected<std::vector<std::int16_t>, qv_base::ErrorChain> read_i16_samples(
    std::span<const std::uint8_t> file, const Header& header);

// Every sample of a 32-bit float data chunk, in file order. Fails for integer
// files, other float widths, and a data chunk that runs past the end of the
// file.
[[nodiscard]] std::expected<std::vector<float>, qv_base::ErrorChain> read_f32_samples(
    std::span<const std::uint8_t> file, const Header& header);

}  // namespace qv_platform::wav
