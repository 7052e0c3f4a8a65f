#include "audio/device_samples.hpp"

#include <fstream>
#include <iterator>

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
  return count / channels;
}

std::expected<WavSamples, std::string> read_wav_samples(const std::filesystem::path& file) {
  const auto failure = [&](const std::string& reason) {
    return std::unexpected("cannot replay " + file.string() + ": " + reason);
  };
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return failure("the file cannot be opened");
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (in.bad())
    return failure("the file cannot be read");

  const auto header = wav::read_header(bytes);
  if (!header)
    return failure(header.error());
  WavSamples read;
  read.channels = header->channels;
  read.sample_rate = header->sample_rate;
  if (header->sample_type == wav::SampleType::Float) {
    auto floats = wav::read_f32_samples(bytes, *header);
    if (!floats)
      return failure(floats.error());
    read.samples = std::move(*floats);
  } else {
    auto integers = wav::read_i16_samples(bytes, *header);
    if (!integers)
      return failure(integers.error());
    read.samples = IntegerSamples{std::move(*integers), header->bits_per_sample <= 8 ? 8 : 16};
  }
  return read;
}

}  // namespace qv_platform::audio::detail
