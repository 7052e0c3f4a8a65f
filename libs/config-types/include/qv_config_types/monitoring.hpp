#pragma once
// The [monitoring] and [session] tables: the request-capture and
// artifact-writer profile of a session, and the session trust class it asks
// for.
//
// Every key is security-critical: the consumers resolve it across layers by
// the policy floor, so that lower-trust layers can only narrow it. The
// profile and the trust class are free strings; their consumers refuse an
// unknown name as a security decision and name it, where a failed schema
// would silently drop the whole file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "qv_config_types/untagged_value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::monitoring {

// A configured number of bytes: an integer, or text with a decimal or binary
// unit ("2GiB", "512 mib", "100MB"). A TOML file may hold either; the schema
// accepts any text and the consumer reads the unit.
struct ByteSize : UntaggedValue<std::uint64_t, std::string> {
  static constexpr std::string_view schema_identity = "qv_config_types::monitoring::ByteSize";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

struct MonitoringConfig {
  std::optional<std::string> profile;
  std::optional<bool> plaintext_artifacts;
  std::optional<bool> record_llm_bodies;
  std::optional<bool> record_llm_traffic_in_qvr;
  std::optional<ByteSize> llm_traffic_max_bytes;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::monitoring::MonitoringConfig",
      R"(The `[monitoring]` section: the request-capture and artifact-writer profile. Every key
         is security-critical.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("profile", &MonitoringConfig::profile,
                            R"(`monitoring.profile`: the named capture profile. A third-party
         grant requires exactly the third-party monitoring profile; `--no-monitoring` asks for
         `disabled`, which such a grant refuses with `third_party_monitoring_required`. A free
         string, as `sandbox.profile` is: the consumer refuses an unknown name.)"),
      qv_json_schema::field("plaintext-artifacts", &MonitoringConfig::plaintext_artifacts,
                            R"(`monitoring.plaintext-artifacts`: whether the request-capture
         stack may write plaintext request and response artifacts under `plaintext/`. Never
         under a third-party grant.)"),
      qv_json_schema::field("record-llm-bodies", &MonitoringConfig::record_llm_bodies,
                            R"(`monitoring.record-llm-bodies`: whether raw LLM request and
         response bodies are recorded.)"),
      qv_json_schema::field("record-llm-traffic-in-qvr",
                            &MonitoringConfig::record_llm_traffic_in_qvr,
                            R"(`monitoring.record-llm-traffic-in-qvr`: whether the session's QVR
         file keeps the full LLM proxy traffic, every request body and every response (a
         streamed one as its events), redacted, each linked to its `LlmRequest` event. Off unless
         set; refused under a third-party grant, as raw body capture is.)"),
      qv_json_schema::field("llm-traffic-max-bytes", &MonitoringConfig::llm_traffic_max_bytes,
                            R"(`monitoring.llm-traffic-max-bytes`: the most captured LLM traffic
         one session's QVR file may hold; past it capture stops and a notice is recorded
         instead. An integer number of bytes or text with a unit ("2GiB", "512MiB", "100MB").
         Unset: 2 GiB.)")};
};

struct SessionConfig {
  std::optional<std::string> trust_class;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::monitoring::SessionConfig",
                                    "The `[session]` section: the requested session trust class.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "trust-class", &SessionConfig::trust_class,
      R"(`session.trust-class`: the requested trust class, one of the consumer's identifiers. A
         request, not an assignment: the effective class is the strictest of this value, the
         strictest class a trusted scope asked for and the third-party grant marker
         `QV_THIRD_PARTY_GRANT`; a lower-trust scope asking for a weaker class than that is
         refused, never silently downgraded. A free string, so that the consumer's resolver
         refuses an unknown class by name instead of the whole file failing validation.)")};
};

}  // namespace qv_config_types::monitoring
