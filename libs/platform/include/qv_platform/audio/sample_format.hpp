#pragma once
// The sample formats an input device may deliver, and the typed views of one
// delivery. The twelve PCM formats are listed once, in `PcmStorage`, in the
// order of `SampleFormat`; the delivery and handler types are derived from it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace qv_platform::audio {

// The PCM formats in the order of `PcmStorage`, then the three DSD formats,
// which no input stream delivers as samples.
enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// 24-bit samples arrive in a 32-bit container whose value is the sample.
struct I24 {
  std::int32_t value;
  friend bool operator==(const I24&, const I24&) = default;
};
struct U24 {
  std::uint32_t value;
  friend bool operator==(const U24&, const U24&) = default;
};

// How each PCM format is stored, at the position of its SampleFormat value.
using PcmStorage =
    std::tuple<std::int8_t, std::int16_t, I24, std::int32_t, std::int64_t, std::uint8_t,
               std::uint16_t, U24, std::uint32_t, std::uint64_t, float, double>;
inline constexpr std::size_t kPcmFormatCount = std::tuple_size_v<PcmStorage>;

template <SampleFormat Format>
using StorageOf = std::tuple_element_t<static_cast<std::size_t>(Format), PcmStorage>;

namespace detail {
template <class Storage>
struct Derived;
template <class... Stored>
struct Derived<std::tuple<Stored...>> {
  using Samples = std::variant<std::span<const Stored>...>;
  using Callback = std::variant<std::function<void(std::span<const Stored>)>...>;
};
}  // namespace detail

// One delivery: interleaved samples of one PCM format, the first sample of
// each frame being channel 0. The alternative's index is the format's
// SampleFormat value.
using InputSamples = detail::Derived<PcmStorage>::Samples;

// The data handler of an input stream, typed by the format it takes; the
// alternative's index is that format's SampleFormat value. A stream is built
// only with the handler of its configuration's format.
using InputDataCallback = detail::Derived<PcmStorage>::Callback;

// The storage type a typed data handler takes.
template <class Callback>
struct StorageTakenBy;
template <class T>
struct StorageTakenBy<std::function<void(std::span<const T>)>> {
  using type = T;
};

[[nodiscard]] constexpr bool is_dsd(SampleFormat format) noexcept {
  return format >= SampleFormat::DsdU8 && format <= SampleFormat::DsdU32;
}

[[nodiscard]] constexpr SampleFormat format_of(const InputSamples& samples) noexcept {
  return static_cast<SampleFormat>(samples.index());
}
[[nodiscard]] constexpr SampleFormat format_of(const InputDataCallback& callback) noexcept {
  return static_cast<SampleFormat>(callback.index());
}

// The lower-case name: "i16", "f32", "dsdu8", ...; a value outside the enum
// (which no layer produces) is "format <n>".
[[nodiscard]] std::string sample_format_name(SampleFormat format);
// The format of a lower-case name, or nothing.
[[nodiscard]] std::optional<SampleFormat> sample_format_from_name(std::string_view name);

// The handler of PCM format `format` that passes each delivery on to
// `handler` as InputSamples; nothing for a DSD format.
[[nodiscard]] std::optional<InputDataCallback> input_callback_for(
    SampleFormat format, std::function<void(const InputSamples&)> handler);

}  // namespace qv_platform::audio
