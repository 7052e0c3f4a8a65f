/*
 * Converts mono audio between sample rates by linear interpolation. Empty input or a zero rate
 * gives an empty result, and equal rates give an unclamped copy.
 */
#include "qv_voice/recorder/resample.hpp"

#include <algorithm>
#include <cmath>

#include "recorder/clamp_unit.hpp"

namespace qv_voice::recorder {

std::vector<float> resample_linear_mono(std::span<const float> samples, std::uint32_t from_rate,
                                        std::uint32_t to_rate) {
  if (samples.empty() || from_rate == 0 || to_rate == 0)
    return {};
  if (from_rate == to_rate)
    return {samples.begin(), samples.end()};

  using Wide = unsigned __int128;
  const std::size_t input_length = samples.size();
  const Wide exact_length = Wide{input_length} * to_rate / from_rate;
  // Rounded down, but at least 1: 4 samples from 8000 to 16000 Hz give 8, and 2 samples from 48000
  // to 16000 Hz give 1 instead of 0.
  const auto output_length = std::max<std::size_t>(static_cast<std::size_t>(exact_length), 1);
  const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  const std::size_t last = input_length - 1;

  std::vector<float> output;
  output.reserve(output_length);
  for (std::size_t i = 0; i < output_length; ++i) {
    // Computed from `i` each time, not summed up, so rounding errors do not accumulate.
    const double position = ratio * static_cast<double>(i);
    const double floor_position = std::floor(position);
    // The length bound keeps `position` below the input's length; the min
    // guards the index against rounding all the same.
    const std::size_t k = std::min(static_cast<std::size_t>(floor_position), last);
    // Beyond the last sample it is blended with itself: for 4 samples at ratio 0.5, i = 7 falls at
    // 3.5 and yields samples[3].
    const std::size_t k2 = std::min(k + 1, last);
    const auto f = static_cast<float>(position - floor_position);
    output.push_back(clamp_unit((1.0f - f) * samples[k] + samples[k2] * f));
  }
  return output;
}

}  // namespace qv_voice::recorder
