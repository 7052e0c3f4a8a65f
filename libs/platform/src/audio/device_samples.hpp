#pragma once
// A WAV file's samples turned into what an input device of a given format
// and channel count would deliver: the inverse of the conversions input
// streams' readers apply, exact wherever the device format is at least as
// wide as the file's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_platform/audio/sample_format.hpp"

namespace qv_platform::audio::detail {

// Integer samples as their value at the file's width (8 or 16 bits).
struct IntegerSamples {
  std::vector<std::int16_t> values;
  int bits = 16;
};

struct WavSamples {
  std::variant<IntegerSamples, std::vector<float>> samples;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;

  [[nodiscard]] std::size_t frames() const;
};

// Reads an 8- or 16-bit integer or 32-bit float WAV file; the failure names
// the file, with what was wrong with it as the cause.
[[nodiscard]] std::expected<WavSamples, qv_base::ErrorChain> read_wav_samples(
    const std::filesystem::path& file);

// Width and signedness of each device storage type.
template <class T>
struct DeviceSample;
template <std::integral T>
struct DeviceSample<T> {
  static constexpr int bits = std::numeric_limits<T>::digits + std::is_signed_v<T>;
  static constexpr bool is_signed = std::is_signed_v<T>;
  static T of(std::int64_t value) { return static_cast<T>(value); }
};
template <>
struct DeviceSample<I24> {
  static constexpr int bits = 24;
  static constexpr bool is_signed = true;
  static I24 of(std::int64_t value) { return {static_cast<std::int32_t>(value)}; }
};
template <>
struct DeviceSample<U24> {
  static constexpr int bits = 24;
  static constexpr bool is_signed = false;
  static U24 of(std::int64_t value) { return {static_cast<std::uint32_t>(value)}; }
};

// A signed value at `bits` width as device sample T: shifted to T's width
// (exact when T is as wide), and re-centred for unsigned formats; floats take
// value / 2^(bits - 1), which is exact.
template <class T>
[[nodiscard]] T device_sample_of_integer(std::int64_t value, int bits) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(std::ldexp(static_cast<double>(value), 1 - bits));
  } else {
    constexpr int width = DeviceSample<T>::bits;
    const std::int64_t scaled =
        width >= bits ? value * (std::int64_t{1} << (width - bits)) : value >> (bits - width);
    if constexpr (DeviceSample<T>::is_signed) {
      return DeviceSample<T>::of(scaled);
    } else {
      // Re-centring in unsigned arithmetic also covers the 64-bit format.
      return DeviceSample<T>::of(static_cast<std::int64_t>(static_cast<std::uint64_t>(scaled) +
                                                           (std::uint64_t{1} << (width - 1))));
    }
  }
}

// A float sample as device sample T: unchanged for float formats; for integer
// formats clamped to [-1, 1] (NaN as 0), scaled by 2^(width - 1), rounded and
// kept within the format's range.
template <class T>
[[nodiscard]] T device_sample_of_float(float value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    constexpr int width = DeviceSample<T>::bits;
    const long double unit = std::isnan(value) ? 0.0L : std::clamp(value, -1.0f, 1.0f);
    const long double top = std::ldexp(1.0L, width - 1);
    const long double scaled = std::min(std::nearbyint(unit * top), top - 1);
    return device_sample_of_integer<T>(static_cast<std::int64_t>(scaled), width);
  }
}

// The file's frames with `channels` channels (0 counts as 1): device channel
// c of a frame takes the file's channel c modulo the file's channel count.
template <class T>
[[nodiscard]] std::vector<T> device_samples(const WavSamples& file, std::uint16_t channels) {
  const std::size_t device_channels = channels == 0 ? 1 : channels;
  const std::size_t frames = file.frames();
  std::vector<T> out;
  out.reserve(frames * device_channels);
  std::visit(
      [&](const auto& samples) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
          for (std::size_t channel = 0; channel < device_channels; ++channel) {
            const std::size_t at = frame * file.channels + channel % file.channels;
            if constexpr (std::is_same_v<std::decay_t<decltype(samples)>, IntegerSamples>)
              out.push_back(device_sample_of_integer<T>(samples.values[at], samples.bits));
            else
              out.push_back(device_sample_of_float<T>(samples[at]));
          }
        }
      },
      file.samples);
  return out;
}

// What a device of format T delivers for silence.
template <class T>
[[nodiscard]] T device_silence() {
  return device_sample_of_integer<T>(0, 16);
}

}  // namespace qv_platform::audio::detail
