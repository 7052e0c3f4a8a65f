/*
 * Holds what a model request cost in tokens: a source code, a row of optional counters, a
 * per-modality breakdown and the provider's report as text. SessionLlmRequestEvent points to one
 * TokenUsage, which in turn owns its ModalityTokenUsage entries. Both structs list their members
 * in `ssz_fields`, whose order is the wire order. The counters are kept as given; nothing here
 * adds them up or checks one against another.
 */
#pragma once
// The token counts of one model request, carried by SessionLlmRequestEvent.
// SSZ containers like every session-event record (see lifecycle_events.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/types/field_kinds.hpp"

namespace qv_rest_api_contract::types {

// The token phase a per-modality count belongs to.
enum class TokenPhase : std::uint8_t {};
// Four values, 0 to 3, as the enum itself names none.
constexpr std::size_t ssz_enum_count(TokenPhase) {
  return 4;
}

// Where the counts of a TokenUsage come from.
enum class TokenUsageSource : std::uint8_t {};
// Five values, 0 to 4; a default TokenUsage has source 0, which is within that range.
constexpr std::size_t ssz_enum_count(TokenUsageSource) {
  return 5;
}

// One per-modality count; no event time. Fixed part 13 bytes.
struct ModalityTokenUsage {
  // The phase is byte 0, the offset of `modality` bytes 1 to 4 and `tokens` bytes 5 to 12. With a
  // 5-byte name the entry takes 13 + 5 = 18 bytes.
  TokenPhase phase{};
  qv_ssz::Bytes modality{};  // name of the modality
  std::uint64_t tokens = 0;

  static constexpr std::string_view debug_name = "ModalityTokenUsage";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("phase", &ModalityTokenUsage::phase),
                 qv_ssz::field("modality", &ModalityTokenUsage::modality),
                 qv_ssz::field("tokens", &ModalityTokenUsage::tokens)};
  friend bool operator==(const ModalityTokenUsage&, const ModalityTokenUsage&) = default;
};

// Fixed part 81 bytes: the source byte, then an offset for each of the 20
// variable fields.
struct TokenUsage {
  using Count = std::optional<std::uint64_t>;

  // The only field stored in place. The offset of input_tokens follows at bytes 1 to 4 and holds
  // 81, the length of the fixed part.
  TokenUsageSource source{};
  // Like the other counters, empty means not given, which is different from 0. Test it or use
  // value_or before doing arithmetic; dereferencing an empty optional is undefined.
  Count input_tokens{};
  Count output_tokens{};
  Count total_tokens{};
  Count input_cached_tokens{};
  Count cache_read_input_tokens{};
  Count cache_creation_input_tokens{};
  Count cache_creation_ephemeral_5m_input_tokens{};
  Count cache_creation_ephemeral_1h_input_tokens{};
  Count cache_write_tokens{};
  Count cached_content_tokens{};
  Count input_audio_tokens{};
  Count output_audio_tokens{};
  Count output_reasoning_tokens{};
  Count output_thoughts_tokens{};
  Count accepted_prediction_tokens{};
  Count rejected_prediction_tokens{};
  Count tool_use_prompt_tokens{};
  Count server_web_search_requests{};
  // Has no absent state, so no breakdown is an empty list. The entries vary in size, so the list's
  // data opens with a 4-byte offset for each: with two entries the first offset is 8.
  std::vector<ModalityTokenUsage> modality_details{};
  // The provider's own usage report, as JSON text.
  std::optional<qv_ssz::Bytes> raw_provider_usage_json{};

  static constexpr std::string_view debug_name = "TokenUsage";
  // The counters share one type, so two swapped entries would still compile and decode, but with
  // the numbers under the wrong names.
  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("source", &TokenUsage::source),
      qv_ssz::field("input_tokens", &TokenUsage::input_tokens),
      qv_ssz::field("output_tokens", &TokenUsage::output_tokens),
      qv_ssz::field("total_tokens", &TokenUsage::total_tokens),
      qv_ssz::field("input_cached_tokens", &TokenUsage::input_cached_tokens),
      qv_ssz::field("cache_read_input_tokens", &TokenUsage::cache_read_input_tokens),
      qv_ssz::field("cache_creation_input_tokens", &TokenUsage::cache_creation_input_tokens),
      qv_ssz::field("cache_creation_ephemeral_5m_input_tokens",
                    &TokenUsage::cache_creation_ephemeral_5m_input_tokens),
      qv_ssz::field("cache_creation_ephemeral_1h_input_tokens",
                    &TokenUsage::cache_creation_ephemeral_1h_input_tokens),
      qv_ssz::field("cache_write_tokens", &TokenUsage::cache_write_tokens),
      qv_ssz::field("cached_content_tokens", &TokenUsage::cached_content_tokens),
      qv_ssz::field("input_audio_tokens", &TokenUsage::input_audio_tokens),
      qv_ssz::field("output_audio_tokens", &TokenUsage::output_audio_tokens),
      qv_ssz::field("output_reasoning_tokens", &TokenUsage::output_reasoning_tokens),
      qv_ssz::field("output_thoughts_tokens", &TokenUsage::output_thoughts_tokens),
      qv_ssz::field("accepted_prediction_tokens", &TokenUsage::accepted_prediction_tokens),
      qv_ssz::field("rejected_prediction_tokens", &TokenUsage::rejected_prediction_tokens),
      qv_ssz::field("tool_use_prompt_tokens", &TokenUsage::tool_use_prompt_tokens),
      qv_ssz::field("server_web_search_requests", &TokenUsage::server_web_search_requests),
      qv_ssz::field("modality_details", &TokenUsage::modality_details),
      qv_ssz::field("raw_provider_usage_json", &TokenUsage::raw_provider_usage_json)};
  // An empty counter and a counter of 0 are unequal. Equality of request events reaches this
  // operator through `usage`.
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

}  // namespace qv_rest_api_contract::types
