#pragma once
// The sample formats a microphone may deliver, and how one sample of each PCM
// format becomes a 32-bit float. The twelve PCM formats are declared once, in
// `kPcmFormats`; everything else here (the delivery type, the names) is
// derived from that table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <variant>

namespace qv_voice::recorder {

// In the order of `kPcmFormats`, then the three DSD formats, which have no
// conversion and are refused when a stream is built.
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
};
struct U24 {
  std::uint32_t value;
};

// One row of the conversion table: a PCM format, its lower-case name, the
// type it is stored as, and the conversion of one stored sample. Integer
// samples are re-centred (unsigned formats), taken as a signed integer,
// rounded to the nearest float and scaled by a power of two, so the result
// equals the correctly rounded quotient: full-scale negative values give
// exactly -1; the largest positive ones fall just short of 1, except in the
// 32- and 64-bit formats, where they round to 1.
template <class Storage>
struct PcmFormat {
  using storage_type = Storage;
  SampleFormat format;
  std::string_view name;
  float (*to_float)(Storage stored);
};

inline constexpr std::tuple kPcmFormats{
    PcmFormat<std::int8_t>{SampleFormat::I8, "i8",
                           +[](std::int8_t s) { return static_cast<float>(s) * 0x1p-7f; }},
    PcmFormat<std::int16_t>{SampleFormat::I16, "i16",
                            +[](std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; }},
    PcmFormat<I24>{SampleFormat::I24, "i24",
                   +[](I24 s) { return static_cast<float>(s.value) * 0x1p-23f; }},
    PcmFormat<std::int32_t>{SampleFormat::I32, "i32",
                            +[](std::int32_t s) { return static_cast<float>(s) * 0x1p-31f; }},
    PcmFormat<std::int64_t>{SampleFormat::I64, "i64",
                            +[](std::int64_t s) { return static_cast<float>(s) * 0x1p-63f; }},
    PcmFormat<std::uint8_t>{
        SampleFormat::U8, "u8",
        +[](std::uint8_t s) { return static_cast<float>(std::int32_t{s} - 0x80) * 0x1p-7f; }},
    PcmFormat<std::uint16_t>{
        SampleFormat::U16, "u16",
        +[](std::uint16_t s) { return static_cast<float>(std::int32_t{s} - 0x8000) * 0x1p-15f; }},
    PcmFormat<U24>{
        SampleFormat::U24, "u24",
        +[](U24 s) { return static_cast<float>(std::int64_t{s.value} - 0x800000) * 0x1p-23f; }},
    PcmFormat<std::uint32_t>{SampleFormat::U32, "u32",
                             +[](std::uint32_t s) {
                               return static_cast<float>(std::int64_t{s} - 0x80000000) * 0x1p-31f;
                             }},
    // s - 2^63 wraps into the signed range exactly: below 2^63 it comes out negative.
    PcmFormat<std::uint64_t>{
        SampleFormat::U64, "u64",
        +[](std::uint64_t s) {
          return static_cast<float>(static_cast<std::int64_t>(s - 0x8000000000000000u)) * 0x1p-63f;
        }},
    PcmFormat<float>{SampleFormat::F32, "f32", +[](float s) { return s; }},
    PcmFormat<double>{SampleFormat::F64, "f64", +[](double s) { return static_cast<float>(s); }},
};

inline constexpr std::size_t kPcmFormatCount = std::tuple_size_v<decltype(kPcmFormats)>;

namespace detail {
template <class Table>
struct DeliveryOf;
template <class... Rows>
struct DeliveryOf<const std::tuple<Rows...>> {
  using type = std::variant<std::span<const typename Rows::storage_type>...>;
};
}  // namespace detail

// One delivery from an input stream: interleaved samples of one PCM format,
// the first sample of each frame being channel 0. The alternative's index is
// the format's position in `kPcmFormats` (and its SampleFormat value).
using InputDelivery = detail::DeliveryOf<decltype(kPcmFormats)>::type;

// The row of `kPcmFormats` for samples stored as `Storage`.
template <class Storage>
[[nodiscard]] constexpr const PcmFormat<Storage>& pcm_format_of() {
  return std::get<PcmFormat<Storage>>(kPcmFormats);
}

[[nodiscard]] constexpr SampleFormat format_of(const InputDelivery& delivery) {
  return static_cast<SampleFormat>(delivery.index());
}

[[nodiscard]] constexpr bool is_dsd(SampleFormat format) {
  return format >= SampleFormat::DsdU8;
}

// The lower-case name: "i16", "f32", "dsdu8", ...
[[nodiscard]] std::string_view sample_format_name(SampleFormat format);

}  // namespace qv_voice::recorder
