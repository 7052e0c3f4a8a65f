#pragma once
// Our RIFF/WAVE reader: finds the format and the data of a WAV file held in
// memory and reads its samples the way the recorder needs them. Failures are
// plain messages; the recorder puts its own prefix before them.
//
// Nothing here sizes an allocation from a header field before the bytes it
// describes are known to be there.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qv_voice::recorder {

enum class WavSampleType : std::uint8_t { Integer, Float };

struct WavHeader {
  WavSampleType sample_type = WavSampleType::Integer;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;  // the container's width
  std::uint16_t bytes_per_sample = 0;
  std::size_t data_offset = 0;    // where the data chunk's bytes start
  std::uint32_t data_length = 0;  // as the data chunk claims it
};

// The format and the place of the data. Fails when the header cannot be read:
// missing "RIFF" or "WAVE" tags, a format chunk that is missing, too short,
// of an unknown format or inconsistent, a chunk or the header cut short, no
// data chunk, or a data length that is not a whole number of frames.
[[nodiscard]] std::expected<WavHeader, std::string> read_wav_header(
    std::span<const std::uint8_t> file);

// Every sample of the data chunk, in file order: integers of 8 or 16 bits as
// 16-bit values (8-bit ones as the stored byte minus 128) divided by 32767,
// 32-bit floats unchanged. Fails for wider integers, other float widths, and
// a data chunk that runs past the end of the file.
[[nodiscard]] std::expected<std::vector<float>, std::string> read_wav_samples(
    std::span<const std::uint8_t> file, const WavHeader& header);

}  // namespace qv_voice::recorder
