/*
 * Writes mono float samples as a 16-bit PCM WAV file in memory, and reads WAV bytes back into
 * floats. Encoding checks the limits of the 32-bit header fields first, then writes the header
 * with two empty lengths, then the samples, and fills the lengths in last. Decoding leaves the
 * parsing to the platform's WAV reader and scales integer samples by the factor that encoding
 * uses.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_platform/wav_reader.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"

namespace qv_voice::recorder {
namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
constexpr std::size_t kHeaderLength = 44;
// Sizes beyond these would not fit the header's 32-bit fields.
constexpr std::uint64_t kMaxSamples = (std::uint64_t{0xFFFFFFFF} - 36) / 2;
// The byte rate is twice the sample rate and must fit in 32 bits: 2 x 2147483647 = 4294967294.
constexpr std::uint32_t kMaxSampleRate = 0xFFFFFFFF / 2;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Low half first, as WAV is little-endian: 0x12345678 is written as 78 56 34 12.
  put_u16(out, static_cast<std::uint16_t>(value));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

void put_id(std::vector<std::uint8_t>& out, const char (&id)[5]) {
  // The fifth character of the array is the string's terminator and stays out of the file.
  out.insert(out.end(), id, id + 4);
}

// Overwrites in place, so `out` must already hold four bytes from `offset` on.
void patch_u32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// x * 32767 truncated toward zero: NaN gives 0, values beyond the 32-bit
// range saturate, and the result is clamped to the 16-bit range.
std::int16_t to_pcm16(float sample) {
  // 1.0 becomes 32767, -1.0 becomes -32767, 0.5 becomes 16383 and -2.0 is clamped to -32768. The
  // range tests come before the cast because converting an out-of-range float to an integer is
  // undefined.
  const float scaled = sample * 32767.0f;
  std::int32_t whole = 0;
  if (std::isnan(scaled))
    whole = 0;
  else if (scaled >= 0x1p31f)
    whole = std::numeric_limits<std::int32_t>::max();
  else if (scaled < -0x1p31f)
    whole = std::numeric_limits<std::int32_t>::min();
  else
    whole = static_cast<std::int32_t>(scaled);
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(whole, -32768, 32767));
}

VoiceError finalize_error(const std::string& message) {
  return VoiceError::recording("WAV finalize error: " + message);
}

}  // namespace

VoiceResult<std::vector<std::uint8_t>> AudioRecorder::encode_wav(std::span<const float> samples,
                                                                 std::uint32_t sample_rate) {
  if (sample_rate == 0 || sample_rate > kMaxSampleRate) {
    return std::unexpected(finalize_error("sample rate " + std::to_string(sample_rate) +
                                          " Hz is outside 1 to " + std::to_string(kMaxSampleRate)));
  }
  // At the limit of 2147483629 samples the data takes 4294967258 bytes, and adding 36 for the RIFF
  // length still fits in 32 bits.
  if (samples.size() > kMaxSamples) {
    return std::unexpected(finalize_error(std::to_string(samples.size()) +
                                          " samples do not fit in a WAV file (at most " +
                                          std::to_string(kMaxSamples) + ")"));
  }

  std::vector<std::uint8_t> out;
  out.reserve(kHeaderLength + 2 * samples.size());
  put_id(out, "RIFF");
  put_u32(out, 0);  // finished below
  put_id(out, "WAVE");
  put_id(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, 1);  // channels
  put_u32(out, sample_rate);
  put_u32(out, 2 * sample_rate);  // byte rate
  put_u16(out, 2);                // block align
  put_u16(out, 16);               // bits per sample
  put_id(out, "data");
  put_u32(out, 0);  // finished below
  for (const float sample : samples)
    put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));

  const auto data_length = static_cast<std::uint32_t>(2 * samples.size());
  // The RIFF length leaves out its own tag and length field, hence 44 - 8 = 36. Two samples give a
  // data length of 4, a RIFF length of 40 and a file of 48 bytes. The offsets 4 and 40 depend on
  // the write order above.
  patch_u32(out, 4, 36 + data_length);
  patch_u32(out, 40, data_length);
  return out;
}

VoiceResult<DecodedWav> AudioRecorder::decode_wav(std::span<const std::uint8_t> bytes) {
  namespace wav = qv_platform::wav;
  const auto header = wav::read_header(bytes);
  if (!header)
    return std::unexpected(VoiceError::recording("WAV decode error: " + header.error().text()));
  const auto sample_error = [](const std::string& message) {
    return VoiceError::recording("WAV sample read error: " + message);
  };

  DecodedWav decoded{{}, header->sample_rate};
  // Float samples are passed on as read, without scaling or clamping.
  if (header->sample_type == wav::SampleType::Float) {
    auto samples = wav::read_f32_samples(bytes, *header);
    if (!samples)
      return std::unexpected(sample_error(samples.error().text()));
    decoded.samples = std::move(*samples);
  } else {
    const auto samples = wav::read_i16_samples(bytes, *header);
    if (!samples)
      return std::unexpected(sample_error(samples.error().text()));
    // Dividing by 32767 mirrors `to_pcm16`, so 32767 becomes exactly 1.0, while -32768 lands just
    // below -1.0 and is not clamped.
    decoded.samples.reserve(samples->size());
    for (const std::int16_t sample : *samples)
      decoded.samples.push_back(static_cast<float>(sample) / 32767.0f);
  }
  return decoded;
}

}  // namespace qv_voice::recorder
