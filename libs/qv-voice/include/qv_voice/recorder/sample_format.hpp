#pragma once
// How one sample of each PCM format becomes a 32-bit float. The formats, their
// names and the delivery type are the audio-input layer's
// (qv_platform/audio/sample_format.hpp); the conversions are declared once,
// in `kPcmFormats`, in the same order.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <variant>

#include "qv_platform/audio/sample_format.hpp"

namespace qv_voice::recorder {

using qv_platform::audio::format_of;
using qv_platform::audio::I24;
using qv_platform::audio::is_dsd;
using qv_platform::audio::sample_format_name;
using qv_platform::audio::SampleFormat;
using qv_platform::audio::U24;

// One row of the conversion table: a PCM format, the type it is stored as,
// and the conversion of one stored sample. Integer samples are re-centred
// (unsigned formats), taken as a signed integer, rounded to the nearest float
// and scaled by a power of two, so the result equals the correctly rounded
// quotient: full-scale negative values give exactly -1; the largest positive
// ones fall just short of 1, except in the 32- and 64-bit formats, where they
// round to 1.
template <class Storage>
struct PcmFormat {
  using storage_type = Storage;
  SampleFormat format;
  float (*to_float)(Storage stored);
};

inline constexpr std::tuple kPcmFormats{
    PcmFormat<std::int8_t>{SampleFormat::I8,
                           +[](std::int8_t s) { return static_cast<float>(s) * 0x1p-7f; }},
    PcmFormat<std::int16_t>{SampleFormat::I16,
                            +[](std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; }},
    PcmFormat<I24>{SampleFormat::I24,
                   +[](I24 s) { return static_cast<float>(s.value) * 0x1p-23f; }},
    PcmFormat<std::int32_t>{SampleFormat::I32,
                            +[](std::int32_t s) { return static_cast<float>(s) * 0x1p-31f; }},
    PcmFormat<std::int64_t>{SampleFormat::I64,
                            +[](std::int64_t s) { return static_cast<float>(s) * 0x1p-63f; }},
    PcmFormat<std::uint8_t>{
        SampleFormat::U8,
        +[](std::uint8_t s) { return static_cast<float>(std::int32_t{s} - 0x80) * 0x1p-7f; }},
    PcmFormat<std::uint16_t>{
        SampleFormat::U16,
        +[](std::uint16_t s) { return static_cast<float>(std::int32_t{s} - 0x8000) * 0x1p-15f; }},
    PcmFormat<U24>{
        SampleFormat::U24,
        +[](U24 s) { return static_cast<float>(std::int64_t{s.value} - 0x800000) * 0x1p-23f; }},
    PcmFormat<std::uint32_t>{SampleFormat::U32,
                             +[](std::uint32_t s) {
                               return static_cast<float>(std::int64_t{s} - 0x80000000) * 0x1p-31f;
                             }},
    // s - 2^63 wraps into the signed range exactly: below 2^63 it comes out negative.
    PcmFormat<std::uint64_t>{
        SampleFormat::U64,
        +[](std::uint64_t s) {
          return static_cast<float>(static_cast<std::int64_t>(s - 0x8000000000000000u)) * 0x1p-63f;
        }},
    PcmFormat<float>{SampleFormat::F32, +[](float s) { return s; }},
    PcmFormat<double>{SampleFormat::F64, +[](double s) { return static_cast<float>(s); }},
};

inline constexpr std::size_t kPcmFormatCount = std::tuple_size_v<decltype(kPcmFormats)>;

// One delivery from an input stream: interleaved samples of one PCM format,
// the first sample of each frame being channel 0. The alternative's index is
// the format's position in `kPcmFormats` (and its SampleFormat value).
using InputDelivery = qv_platform::audio::InputSamples;

// The row of `kPcmFormats` for samples stored as `Storage`.
template <class Storage>
[[nodiscard]] constexpr const PcmFormat<Storage>& pcm_format_of() {
  return std::get<PcmFormat<Storage>>(kPcmFormats);
}

}  // namespace qv_voice::recorder
