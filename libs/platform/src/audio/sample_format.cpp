/*
 * Converts sample formats to and from their short names, and wraps a general sample handler as the
 * typed callback of a format known only at run time. Both rest on position: a format's enumerator
 * value is its index in the name table and, for PCM formats, in PcmStorage and the forwarding
 * table.
 */
#include "qv_platform/audio/sample_format.hpp"

#include <array>
#include <utility>

namespace qv_platform::audio {
namespace {

// Must follow the order of the enumerators; the assertion below compares only the length.
constexpr std::array<std::string_view, kPcmFormatCount + 3> kNames = {
    "i8",  "i16", "i24", "i32", "i64",   "u8",     "u16",   "u24",
    "u32", "u64", "f32", "f64", "dsdu8", "dsdu16", "dsdu32"};
static_assert(std::to_underlying(SampleFormat::DsdU32) + 1 == kNames.size(),
              "every format has its name");

using Forward = std::function<void(const InputSamples&)>;

template <std::size_t Index>
InputDataCallback forwarding_callback(Forward handler) {
  using Stored = std::tuple_element_t<Index, PcmStorage>;
  return InputDataCallback(std::in_place_index<Index>,
                           [handler = std::move(handler)](std::span<const Stored> samples) {
                             handler(InputSamples(std::in_place_index<Index>, samples));
                           });
}

template <std::size_t... Index>
constexpr auto forwarding_table(std::index_sequence<Index...>) {
  return std::array<InputDataCallback (*)(Forward), sizeof...(Index)>{
      &forwarding_callback<Index>...};
}

// One function per PCM format; the DSD formats have no entry, so input_callback_for returns
// nothing for them.
constexpr auto kForwarding = forwarding_table(std::make_index_sequence<kPcmFormatCount>{});

}  // namespace

std::string sample_format_name(SampleFormat format) {
  const auto index = std::to_underlying(format);
  if (index < kNames.size())
    return std::string(kNames[index]);
  return "format " + std::to_string(index);
}

std::optional<SampleFormat> sample_format_from_name(std::string_view name) {
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    // The match is exact, so "I16" is not found.
    if (kNames[index] == name)
      return static_cast<SampleFormat>(index);
  }
  return std::nullopt;
}

std::optional<InputDataCallback> input_callback_for(SampleFormat format, Forward handler) {
  const auto index = std::to_underlying(format);
  if (index >= kForwarding.size())
    return std::nullopt;
  return kForwarding[index](std::move(handler));
}

}  // namespace qv_platform::audio
