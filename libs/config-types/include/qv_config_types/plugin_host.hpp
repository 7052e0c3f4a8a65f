#pragma once
// The [plugin-host] table: the trusted policy of the plugin host, the
// restart, crash-window, circuit, deadline, I/O and resource limits for every
// plugin child process an owner supervises. Every key is a bounded unsigned
// integer with a built-in default (bounds inclusive); an absent key takes its
// default. Only trusted scopes may set it, which the configuration engine
// enforces; the schema accepts it in every layer.
//
// The schema is written from the knob table, not derived from members: each
// key carries "minimum", "maximum" and "default", and the record is closed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::plugin_host {

enum class Knob : std::uint8_t {
  RestartInitialDelayMs,
  RestartMaxDelayMs,
  RestartJitterPercent,
  CrashWindowMs,
  MaxCrashes,
  RestartBudget,
  StableRecoveryMs,
  HandshakeTimeoutMs,
  RequestDeadlineMs,
  ShutdownGraceMs,
  DeadlineMissesBeforeKill,
  AbandonGraceMs,
  StderrMaxBytes,
  MaxLineBytes,
  MaxJsonDepth,
  QueueCapacity,
  MaxInFlight,
  InboundQueueCapacity,
  MemoryMaxBytes,
};

inline constexpr std::size_t kKnobCount = 19;

// One row of the knob table.
struct KnobSpec {
  std::string_view key;  // "restart-initial-delay-ms"
  std::uint64_t default_value;
  std::uint64_t minimum;
  std::uint64_t maximum;
  std::string_view documentation;
};

// Every knob, in table order (the order of the schema's keys).
[[nodiscard]] std::span<const Knob> all_knobs();
[[nodiscard]] const KnobSpec& spec(Knob knob);
// The knob's documentation lines, each trimmed, joined with one space.
[[nodiscard]] std::string description(Knob knob);

struct PluginHostPolicyConfig {
  static constexpr std::string_view schema_identity =
      "qv_config_types::plugin_host::PluginHostPolicyConfig";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

}  // namespace qv_config_types::plugin_host
