#pragma once
// The [upgrades] table: what an agent upgrade does to the sessions already
// running, how long an upgrade at a checkpoint waits for background work,
// and per-agent overrides. The policy words and the duration are free
// strings that the upgrading components check.

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::upgrades {

// [upgrades.agents.<agent>]
struct AgentUpgradesConfig {
  std::optional<std::string> policy;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::upgrades::AgentUpgradesConfig", "The `[upgrades.agents.<agent>]` table.");
  static constexpr auto schema_fields = std::tuple{qv_json_schema::field(
      "policy", &AgentUpgradesConfig::policy,
      "`new-sessions` or `eager`, as `agent-policy`, for this agent only; overrides "
      "`agent-policy`.")};
};

struct UpgradesConfig {
  std::optional<std::string> agent_policy;
  std::optional<std::string> wait_for_background;
  std::map<std::string, AgentUpgradesConfig, std::less<>> agents;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::upgrades::UpgradesConfig", "The `[upgrades]` section.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("agent-policy", &UpgradesConfig::agent_policy,
                            R"(What an agent upgrade does to running sessions. `new-sessions`,
         also when unset, leaves each on its executable until it ends or someone runs
         `qv upgrade <agent>`; `eager` upgrades each at its next safe checkpoint.)"),
      qv_json_schema::field("wait-for-background", &UpgradesConfig::wait_for_background,
                            R"(How long an upgrade at a checkpoint may wait for background work
         and watchers to end before it captures them, as duration text. `0`, also when unset,
         does not wait.)"),
      qv_json_schema::field("agents", &UpgradesConfig::agents,
                            R"(Per-agent overrides of `agent-policy`, keyed by agent name
         (`claude`, `codex` and so on).)",
                            qv_json_schema::Presence::defaulted)};
};

}  // namespace qv_config_types::upgrades
