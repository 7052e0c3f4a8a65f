#pragma once
// What a model request cost and what a sandboxed command produced, as session
// events report them. Read only; nothing here is derived or cross-checked (a
// `total_tokens` unequal to the sum of its parts is kept as given).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/fwd.hpp"

namespace qv_domain_types::session_event {

// "input" "cache" "output" "tool_input"
enum class TokenUsagePhase : std::uint8_t { Input, Cache, Output, ToolInput };

// Where the figures came from: "unknown" "provider_reported" "session_file"
// "proxy_response" "tokenizer_estimate"
enum class TokenUsageSource : std::uint8_t {
  Unknown,
  ProviderReported,
  SessionFile,
  ProxyResponse,
  TokenizerEstimate,
};

struct ModalityTokenUsage {
  TokenUsagePhase phase = TokenUsagePhase::Input;
  std::string modality;
  std::uint64_t tokens = 0;
  friend bool operator==(const ModalityTokenUsage&, const ModalityTokenUsage&) = default;
};

// A counter that is none was not reported, which differs from a reported 0.
struct TokenUsage {
  TokenUsageSource source = TokenUsageSource::Unknown;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> input_cached_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_creation_ephemeral_5m_input_tokens;
  std::optional<std::uint64_t> cache_creation_ephemeral_1h_input_tokens;
  std::optional<std::uint64_t> cache_write_tokens;
  std::optional<std::uint64_t> cached_content_tokens;
  std::optional<std::uint64_t> input_audio_tokens;
  std::optional<std::uint64_t> output_audio_tokens;
  std::optional<std::uint64_t> output_reasoning_tokens;
  std::optional<std::uint64_t> output_thoughts_tokens;
  std::optional<std::uint64_t> accepted_prediction_tokens;
  std::optional<std::uint64_t> rejected_prediction_tokens;
  std::optional<std::uint64_t> tool_use_prompt_tokens;
  std::optional<std::uint64_t> server_web_search_requests;  // requests, not tokens
  std::vector<ModalityTokenUsage> modality_details;         // never absent, maybe empty
  std::optional<std::string> raw_provider_usage_json;       // the provider's object, unparsed
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct OutputStats {
  std::uint64_t stdout_bytes = 0;
  std::uint64_t stderr_bytes = 0;
  std::uint64_t total_lines = 0;
  std::optional<std::uint64_t> estimated_tokens;
  friend bool operator==(const OutputStats&, const OutputStats&) = default;
};

// One segment of a sandboxed command's pipeline.
struct PipelineSegmentStatus {
  std::string command;
  std::optional<std::uint32_t> exit_code;
  std::uint64_t output_bytes = 0;
  friend bool operator==(const PipelineSegmentStatus&, const PipelineSegmentStatus&) = default;
};

// Readers, by the rules every value nested in a session event follows
// (object or array form; "struct TokenUsage" and so on in messages).
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, TokenUsagePhase&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&,
                                   TokenUsageSource&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&,
                                   ModalityTokenUsage&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, TokenUsage&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, OutputStats&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&,
                                   PipelineSegmentStatus&);

}  // namespace qv_domain_types::session_event
