#include "qv_voice/recorder/sample_format.hpp"

#include <array>
#include <utility>

namespace qv_voice::recorder {
namespace {

template <std::size_t... Index>
constexpr bool rows_follow_the_enum(std::index_sequence<Index...>) {
  return ((std::to_underlying(std::get<Index>(kPcmFormats).format) == Index) && ...);
}
static_assert(rows_follow_the_enum(std::make_index_sequence<kPcmFormatCount>{}),
              "the SampleFormat of each PCM row must be its position in the table");

template <std::size_t... Index>
constexpr auto all_names(std::index_sequence<Index...>) {
  return std::array<std::string_view, kPcmFormatCount + 3>{std::get<Index>(kPcmFormats).name...,
                                                           "dsdu8", "dsdu16", "dsdu32"};
}

constexpr auto kNames = all_names(std::make_index_sequence<kPcmFormatCount>{});

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  return kNames.at(std::to_underlying(format));
}

}  // namespace qv_voice::recorder
