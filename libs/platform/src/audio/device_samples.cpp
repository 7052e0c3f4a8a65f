/*
 * Loads a whole WAV file into memory and decodes it into interleaved samples, kept as floats or
 * integers as the file stores them, with every reported failure prefixed by the file's path.
 */
#include "audio/device_samples.hpp"

#include <fstream>
#include <iterator>

#include "qv_base/try.hpp"
#include "qv_platform/wav_reader.hpp"

namespace qv_platform::audio::detail {

std::size_t WavSamples::frames() const {
  const std::size_t count = std::visit(
      [](const auto& held) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, IntegerSamples>)
          return held.values.size();
        else
          return held.size();
      },
      samples);
  // The held values count every channel, so 960 values in stereo make 480 frames; channels must
  // not be zero here.
  return count / channels;
}

std::expected<WavSamples, qv_base::ErrorChain> read_wav_samples(const std::filesystem::path& file) {
  const std::string replaying = "cannot replay " + file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected(qv_base::ErrorChain::caused_by(replaying, "the file cannot be opened"));
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (in.bad())
    return std::unexpected(qv_base::ErrorChain::caused_by(replaying, "the file cannot be read"));

  const wav::Header header = QV_TRY_CONTEXT(wav::read_header(bytes), replaying);
  WavSamples read;
  read.channels = header.channels;
  read.sample_rate = header.sample_rate;
  if (header.sample_type == wav::SampleType::Float) {
    read.samples = QV_TRY_CONTEXT(wav::read_f32_samples(bytes, header), replaying);
  } else {
    // 8-bit samples arrive widened but not rescaled: a stored byte of 200 becomes 72. The width
    // kept beside them tells 72 on an 8-bit scale from 72 on a 16-bit one.
    read.samples = IntegerSamples{QV_TRY_CONTEXT(wav::read_i16_samples(bytes, header), replaying),
                                  header.bits_per_sample <= 8 ? 8 : 16};
  }
  return read;
}

}  // namespace qv_platform::audio::detail
