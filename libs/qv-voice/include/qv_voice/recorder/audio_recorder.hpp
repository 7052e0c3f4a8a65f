#pragma once
// The recorder's WAV operations: recordings leave the capture side as WAV
// files held in memory and are decoded again to be examined.

#include <cstdint>
#include <span>
#include <vector>

#include "qv_voice/voice_error.hpp"

namespace qv_voice::recorder {

// The samples of a decoded file, all channels interleaved as stored, and the
// rate its header names.
struct DecodedWav {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;

  friend bool operator==(const DecodedWav&, const DecodedWav&) = default;
};

class AudioRecorder {
 public:
  // A mono 16-bit PCM WAV file: the 44-byte header (RIFF size 36 + 2N, data
  // size 2N, little-endian) and then each sample x as the 16-bit integer
  // x * 32767 (float product) truncated toward zero, NaN giving 0, clamped
  // to [-32768, 32767]. Nothing follows the samples.
  // Fails with Recording "WAV finalize error: ..." when `sample_rate` is 0 or
  // its byte rate does not fit the header, or the samples do not fit the
  // 32-bit size fields.
  [[nodiscard]] static VoiceResult<std::vector<std::uint8_t>> encode_wav(
      std::span<const float> samples, std::uint32_t sample_rate);

  // Reads a RIFF/WAVE file: integer PCM, IEEE float or extensible format
  // chunks (the extensible one by its sub-format); chunks other than "fmt "
  // and "data" are skipped with their pad byte. Integer samples are read as
  // 16-bit values divided by 32767 (8-bit ones as the stored byte minus 128,
  // so within about +-0.0039); float samples are used unchanged.
  // Fails with Recording
  //  - "WAV decode error: ..." when the header cannot be read: tags, format
  //    chunk, truncated header, a data length that is not whole frames;
  //  - "WAV sample read error: ..." when the samples cannot be read: integers
  //    wider than 16 bits, floats other than 32-bit, a data chunk that claims
  //    more bytes than the file holds.
  [[nodiscard]] static VoiceResult<DecodedWav> decode_wav(std::span<const std::uint8_t> bytes);
};

}  // namespace qv_voice::recorder
