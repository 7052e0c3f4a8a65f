// Readers of the values nested in session events, declared as field tables.

#include <array>

#include "enum_json.hpp"
#include "qv_domain_types/session_event_values.hpp"
#include "qv_domain_types/session_priority.hpp"
#include "qv_domain_types/token_usage.hpp"

namespace qv_domain_types::session_event {
namespace {

constexpr std::array<std::string_view, 4> kPhases = {"input", "cache", "output", "tool_input"};
constexpr std::array<std::string_view, 5> kSources = {
    "unknown", "provider_reported", "session_file", "proxy_response", "tokenizer_estimate"};
constexpr std::array<std::string_view, 3> kPlanStatuses = {"pending", "in_progress", "completed"};
constexpr std::array<std::string_view, 4> kQuestionKinds = {"free_form", "single_choice",
                                                            "multi_choice", "confirmation"};
constexpr std::array<std::string_view, 3> kDelegationKinds = {"started", "step", "completed"};
constexpr std::array<std::string_view, 11> kOrchestrationKinds = {
    "task_created",     "session_created", "prompt_sent",       "session_cancelled",
    "snapshot_created", "branch_created",  "milestone_updated", "review_requested",
    "memory_updated",   "specs_searched",  "model_selected"};

qv_json::Result<void> read_optional_usize(const qv_json::Reader& reader,
                                          const qv_json::Value& value,
                                          std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::uint64_t size = 0;
  QV_TRY(qv_json::read_usize(reader, value, size));
  out = size;
  return {};
}

using qv_json::defaulted_field;
using qv_json::field;
using qv_json::field_with;

constexpr qv_json::FieldSpec<ModalityTokenUsage> kModalityFields[] = {
    field<&ModalityTokenUsage::phase>("phase"),
    field<&ModalityTokenUsage::modality>("modality"),
    field<&ModalityTokenUsage::tokens>("tokens"),
};
constexpr qv_json::RecordSpec<ModalityTokenUsage> kModality{"struct ModalityTokenUsage",
                                                            kModalityFields};

constexpr qv_json::FieldSpec<TokenUsage> kTokenUsageFields[] = {
    field<&TokenUsage::source>("source"),
    field<&TokenUsage::input_tokens>("input_tokens"),
    field<&TokenUsage::output_tokens>("output_tokens"),
    field<&TokenUsage::total_tokens>("total_tokens"),
    field<&TokenUsage::input_cached_tokens>("input_cached_tokens"),
    field<&TokenUsage::cache_read_input_tokens>("cache_read_input_tokens"),
    field<&TokenUsage::cache_creation_input_tokens>("cache_creation_input_tokens"),
    field<&TokenUsage::cache_creation_ephemeral_5m_input_tokens>(
        "cache_creation_ephemeral_5m_input_tokens"),
    field<&TokenUsage::cache_creation_ephemeral_1h_input_tokens>(
        "cache_creation_ephemeral_1h_input_tokens"),
    field<&TokenUsage::cache_write_tokens>("cache_write_tokens"),
    field<&TokenUsage::cached_content_tokens>("cached_content_tokens"),
    field<&TokenUsage::input_audio_tokens>("input_audio_tokens"),
    field<&TokenUsage::output_audio_tokens>("output_audio_tokens"),
    field<&TokenUsage::output_reasoning_tokens>("output_reasoning_tokens"),
    field<&TokenUsage::output_thoughts_tokens>("output_thoughts_tokens"),
    field<&TokenUsage::accepted_prediction_tokens>("accepted_prediction_tokens"),
    field<&TokenUsage::rejected_prediction_tokens>("rejected_prediction_tokens"),
    field<&TokenUsage::tool_use_prompt_tokens>("tool_use_prompt_tokens"),
    field<&TokenUsage::server_web_search_requests>("server_web_search_requests"),
    defaulted_field<&TokenUsage::modality_details>("modality_details"),
    field<&TokenUsage::raw_provider_usage_json>("raw_provider_usage_json"),
};
constexpr qv_json::RecordSpec<TokenUsage> kTokenUsage{"struct TokenUsage", kTokenUsageFields};

constexpr qv_json::FieldSpec<OutputStats> kOutputStatsFields[] = {
    field_with<&OutputStats::stdout_bytes, qv_json::read_usize>("stdout_bytes"),
    field_with<&OutputStats::stderr_bytes, qv_json::read_usize>("stderr_bytes"),
    field_with<&OutputStats::total_lines, qv_json::read_usize>("total_lines"),
    field_with<&OutputStats::estimated_tokens, read_optional_usize>("estimated_tokens"),
};
constexpr qv_json::RecordSpec<OutputStats> kOutputStats{"struct OutputStats", kOutputStatsFields};

constexpr qv_json::FieldSpec<PipelineSegmentStatus> kPipelineFields[] = {
    field<&PipelineSegmentStatus::command>("command"),
    field<&PipelineSegmentStatus::exit_code>("exit_code"),
    field_with<&PipelineSegmentStatus::output_bytes, qv_json::read_usize>("output_bytes"),
};
constexpr qv_json::RecordSpec<PipelineSegmentStatus> kPipeline{"struct PipelineSegmentStatus",
                                                               kPipelineFields};

constexpr qv_json::FieldSpec<PlanEntry> kPlanEntryFields[] = {
    field<&PlanEntry::content>("content"),
    field<&PlanEntry::priority>("priority"),
    field<&PlanEntry::status>("status"),
};
constexpr qv_json::RecordSpec<PlanEntry> kPlanEntry{"struct PlanEntry", kPlanEntryFields};

constexpr qv_json::FieldSpec<SessionAgentQuestionOption> kOptionFields[] = {
    defaulted_field<&SessionAgentQuestionOption::id>("id"),
    field<&SessionAgentQuestionOption::label>("label"),
    defaulted_field<&SessionAgentQuestionOption::description>("description"),
    defaulted_field<&SessionAgentQuestionOption::preview>("preview"),
    defaulted_field<&SessionAgentQuestionOption::recommended>("recommended"),
};
constexpr qv_json::RecordSpec<SessionAgentQuestionOption> kOption{
    "struct SessionAgentQuestionOption", kOptionFields};

}  // namespace

qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   TokenUsagePhase& out) {
  return detail::read_enum(r, v, kPhases, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   TokenUsageSource& out) {
  return detail::read_enum(r, v, kSources, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   PlanEntryStatus& out) {
  return detail::read_enum(r, v, kPlanStatuses, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   SessionAgentQuestionKind& out) {
  return detail::read_enum(r, v, kQuestionKinds, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   DelegationKind& out) {
  return detail::read_enum(r, v, kDelegationKinds, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   OrchestrationKind& out) {
  return detail::read_enum(r, v, kOrchestrationKinds, out);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   ModalityTokenUsage& out) {
  return qv_json::RecordCodec<kModality>::read(r, v, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   TokenUsage& out) {
  return qv_json::RecordCodec<kTokenUsage>::read(r, v, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   OutputStats& out) {
  return qv_json::RecordCodec<kOutputStats>::read(r, v, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   PipelineSegmentStatus& out) {
  return qv_json::RecordCodec<kPipeline>::read(r, v, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   PlanEntry& out) {
  return qv_json::RecordCodec<kPlanEntry>::read(r, v, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   SessionAgentQuestionOption& out) {
  return qv_json::RecordCodec<kOption>::read(r, v, out);
}

}  // namespace qv_domain_types::session_event

namespace qv_domain_types::session_priority {

namespace {
constexpr std::array<std::string_view, 4> kPriorities = {"urgent", "high", "normal", "low"};
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& r, const qv_json::Value& v,
                                   SessionPriority& out) {
  return detail::read_enum(r, v, kPriorities, out);
}

}  // namespace qv_domain_types::session_priority
