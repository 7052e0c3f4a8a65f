#include "qv_voice/recorder/sample_format.hpp"

#include <utility>

namespace qv_voice::recorder {
namespace {

// Each row must sit at its format's position and convert the type the
// audio-input layer stores that format as.
template <std::size_t... Index>
constexpr bool rows_follow_the_layer(std::index_sequence<Index...>) {
  return ((std::to_underlying(std::get<Index>(kPcmFormats).format) == Index &&
           std::is_same_v<typename std::tuple_element_t<
                              Index, std::remove_const_t<decltype(kPcmFormats)>>::storage_type,
                          std::tuple_element_t<Index, qv_platform::audio::PcmStorage>>)&&...);
}
static_assert(kPcmFormatCount == qv_platform::audio::kPcmFormatCount);
static_assert(rows_follow_the_layer(std::make_index_sequence<kPcmFormatCount>{}),
              "each PCM row must be at its format's position, with the layer's storage type");

}  // namespace
}  // namespace qv_voice::recorder
