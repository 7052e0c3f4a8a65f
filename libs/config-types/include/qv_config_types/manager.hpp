/*
 * Describes each configuration table twice in one place: as a plain struct whose member
 * initialisers are the run-time defaults, and as compile-time schema data attached to that struct.
 * In each struct, schema_record gives the name, the text and whether unknown keys are accepted,
 * and schema_fields ties each key to a member pointer, so key spelling and C++ name meet only
 * there. Enumerations get their spellings from schema_enum overloads in the same namespace, where
 * argument-dependent lookup can find them. Definitions run from the leaves up: enumerations, then
 * sub-records, then ManagerAgentConfig, which holds the sub-records by value. FleetManagerConfig
 * stands apart and relies on the other table only for its journal directory fallback.
 */
#pragma once
// The [manager_agent] and fleet_manager tables: the Manager agent's context
// paths, autonomy signals, campaign budgets, distillation policy and triage
// credential policy, and the server-started fleet Manager.
//
// Neither section record becomes a definition: the configuration root writes
// each one's schema in place (schema_in_place) and lets the key be null. The
// Manager loop driver reads further keys of [manager_agent] that are not typed
// here ("enabled", "heartbeat_interval_secs", [manager_agent.heartbeat]), so
// that table accepts unknown keys; its sub-tables and fleet_manager do not.
// The defaults live once, in the member initialisers: a sub-record's own keys
// and the key that holds it carry the same values.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::manager {

using qv_json_schema::Presence;

enum class TriageMode : std::uint8_t { Intersection, ManifestOnly };

// The list names no enumerator, so order is the only link between a spelling and its value:
// "intersection" comes first as Intersection is 0, "manifest-only" second as ManifestOnly is 1.
// Reorder or insert in both places together. The return type is deduced, so this definition must
// stay above any code that calls it.
constexpr auto schema_enum(TriageMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::manager::TriageMode",
      "The `triage-mode` key of the `[manager_agent.llm-policy]` table.",
      {{"intersection", R"(The Manager works with the intersection of the policies of the full
          workspace's repositories, like any other session.)"},
       {"manifest-only", R"(When the full workspace's intersection is empty, the Manager triages
          from the manifest alone, with the member worktrees parked, under this table's own
          `allowed-providers` and `allowed-accounts`.)"}});
}

// Plain enumerations: their values carry no texts of their own.
enum class DistillationMode : std::uint8_t { Fork, Inline, Both, Off };

// Four spellings in the order of the four enumerators, Fork to Off. The inner braces make each
// entry a value with a spelling alone, where TriageMode's entries add a text.
constexpr auto schema_enum(DistillationMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::manager::DistillationMode",
      "How operator statements are distilled into durable workspace knowledge.",
      {{"fork"}, {"inline"}, {"both"}, {"off"}});
}

// The two values differ in when the edit takes effect: with PostHocReview it is applied first and
// looked at afterwards, with RequireApproval it waits for the decision.
enum class DistillationApproval : std::uint8_t { PostHocReview, RequireApproval };

constexpr auto schema_enum(DistillationApproval) {
  return qv_json_schema::enumeration(
      "qv_config_types::manager::DistillationApproval",
      "Whether distilled edits are reviewed before or after they are applied.",
      {{"post-hoc-review"}, {"require-approval"}});
}

// [manager_agent.llm-policy]
struct ManagerLlmPolicyConfig {
  // Stays empty when the key is absent instead of being filled with Intersection, so code that
  // reads it must treat nullopt as Intersection itself.
  std::optional<TriageMode> triage_mode;
  // An absent list (nullopt) and a list written as empty are different values here, and a reader
  // has to handle both. The list matters in one case: triage_mode is ManifestOnly and the
  // repositories' policies share nothing. If one repository allows only provider A and another
  // only provider B, the intersection is empty and this list applies instead.
  std::optional<std::vector<std::string>> allowed_providers;
  std::optional<std::vector<std::string>> allowed_accounts;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::manager::ManagerLlmPolicyConfig",
      R"(The Manager's own credential policy for triaging, from the manifest only, a workspace
         whose repositories have disjoint policies.)");
  // The member pointers are formed while the struct is still incomplete, so the data members must
  // be declared above this tuple. These three keys pass no Presence, unlike those of the other
  // sub-tables: their members are optionals with no default value to publish.
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("triage-mode", &ManagerLlmPolicyConfig::triage_mode,
                                       "`intersection` or `manifest-only`. Unset: `intersection`."),
                 qv_json_schema::field(
                     "allowed-providers", &ManagerLlmPolicyConfig::allowed_providers,
                     "The providers the Manager may use while it triages from the manifest."),
                 qv_json_schema::field(
                     "allowed-accounts", &ManagerLlmPolicyConfig::allowed_accounts,
                     "The accounts the Manager may use while it triages from the manifest.")};
};

// [manager_agent.context]
struct ManagerContextConfig {
  std::string workspace_index_path = ".qv/workspace-index.md";
  // Also the fleet Manager's journal directory when fleet_manager names none.
  std::string manager_journal_dir = ".qv/manager-journal";
  std::vector<std::string> manager_behavior_paths = {"AGENTS.md", ".qv/manager"};

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::manager::ManagerContextConfig",
                                    "The Manager's context paths, relative to the workspace's "
                                    "root repository.");
  // The empty braces fill the place of the description, because Presence is the argument after it.
  // With defaulted_in_schema the member initialisers above become part of the schema, so editing a
  // default path also changes the published schema.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("workspace-index-path", &ManagerContextConfig::workspace_index_path, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("manager-journal-dir", &ManagerContextConfig::manager_journal_dir, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("manager-behavior-paths", &ManagerContextConfig::manager_behavior_paths,
                            {}, Presence::defaulted_in_schema)};
};

// [manager_agent.autonomy]
struct ManagerAutonomyConfig {
  std::string autonomy_doc_path = ".qv/autonomy.md";
  // Both signals are on unless switched off, so a configuration without an autonomy table tracks
  // them.
  bool track_operator_response_latency = true;
  bool track_concurrent_sessions = true;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::manager::ManagerAutonomyConfig",
      "The workspace autonomy document and the signals used to adjust the Manager's autonomy.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("autonomy-doc-path", &ManagerAutonomyConfig::autonomy_doc_path, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("track-operator-response-latency",
                            &ManagerAutonomyConfig::track_operator_response_latency, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("track-concurrent-sessions",
                            &ManagerAutonomyConfig::track_concurrent_sessions, {},
                            Presence::defaulted_in_schema)};
};

// The budgets of a Manager session that lives across conversations. The
// fleet Manager has the same three keys with larger defaults.
struct CampaignManagerConfig {
  // The budget and the journal window are independent keys: lowering the budget to 20000 leaves
  // the window at 30000. By default the window is a fifth of the budget, a ratio the fleet
  // Manager's defaults share (40000 of 200000).
  std::uint64_t context_token_budget = 150000;
  std::uint64_t manager_journal_window_tokens = 30000;
  // In seconds: 1800 is half an hour. The fleet Manager's default for this key is the same, unlike
  // its two token budgets.
  std::uint64_t conversation_stickiness_secs = 1800;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::manager::CampaignManagerConfig",
      "The budget and the conversation continuity of a campaign Manager.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("context-token-budget", &CampaignManagerConfig::context_token_budget,
                            {}, Presence::defaulted_in_schema),
      qv_json_schema::field("manager-journal-window-tokens",
                            &CampaignManagerConfig::manager_journal_window_tokens, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("conversation-stickiness-secs",
                            &CampaignManagerConfig::conversation_stickiness_secs, {},
                            Presence::defaulted_in_schema)};
};

// [manager_agent.distillation]
struct ManagerDistillationConfig {
  // With both keys left out, distillation runs in both ways and its edits are reviewed after they
  // are applied. The keys are separate, so setting mode to Off leaves approval at its own value.
  DistillationMode mode = DistillationMode::Both;
  DistillationApproval approval = DistillationApproval::PostHocReview;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::manager::ManagerDistillationConfig",
                                    "The settings for distilling operator messages.");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("mode", &ManagerDistillationConfig::mode, {},
                                       Presence::defaulted_in_schema),
                 qv_json_schema::field("approval", &ManagerDistillationConfig::approval, {},
                                       Presence::defaulted_in_schema)};
};

// [manager_agent], as far as this model types it.
struct ManagerAgentConfig {
  // Emptiness has two levels here: the whole table may be absent, or present without triage-mode.
  // Check this optional before reading the one inside it.
  std::optional<ManagerLlmPolicyConfig> llm_policy;
  // This sub-record and the three below are held by value, so they need no presence check: a
  // default-constructed ManagerAgentConfig already has campaign.context_token_budget at 150000.
  ManagerContextConfig context;
  ManagerAutonomyConfig autonomy;
  CampaignManagerConfig campaign;
  ManagerDistillationConfig distillation;

  // Openness holds for this level only. A misspelt sub-table name such as "campain" is accepted as
  // an unknown key and campaign keeps its defaults, while a misspelt key inside the campaign table
  // is refused, since that record is closed.
  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::manager::ManagerAgentConfig",
                                  R"(The `[manager_agent]` table as far as the configuration
         model types it: `context`, `autonomy`, `campaign`, `distillation` and `llm-policy`.

         Its other keys (such as `enabled`, `heartbeat_interval_secs` and the
         `[manager_agent.heartbeat]` table) belong to the Manager loop driver, which is why the
         table accepts keys it does not list.)");
  // The four defaulted keys take a whole sub-record as their default, built from that struct's own
  // initialisers. Changing one number in CampaignManagerConfig therefore also changes the default
  // shown for "campaign".
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("llm-policy", &ManagerAgentConfig::llm_policy,
                            "The `[manager_agent.llm-policy]` table."),
      qv_json_schema::field("context", &ManagerAgentConfig::context,
                            "The Manager's context paths, in three parts.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("autonomy", &ManagerAgentConfig::autonomy,
                            "The operator autonomy document and the signals tracked for it.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("campaign", &ManagerAgentConfig::campaign,
                            "Settings of persistent campaign Manager sessions.",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("distillation", &ManagerAgentConfig::distillation,
                            "The policy for distilling operator messages.",
                            Presence::defaulted_in_schema)};
};

// The fleet_manager table: a Manager session the server starts, and the
// workspaces it oversees. Every key carries its member's default.
struct FleetManagerConfig {
  bool enabled = false;
  std::vector<std::string> workspaces = {"*"};
  // The fallback lies in another struct, so this record cannot resolve it alone: a reader needs
  // ManagerAgentConfig::context as well. With neither key set, the result is
  // ".qv/manager-journal".
  std::optional<std::string> manager_journal_dir;
  // These literals are separate from those in CampaignManagerConfig; changing a campaign default
  // does not move the fleet one.
  std::uint64_t context_token_budget = 200000;
  std::uint64_t manager_journal_window_tokens = 40000;
  std::uint64_t conversation_stickiness_secs = 1800;
  // Agent and model are free strings set independently: overriding only the agent leaves the model
  // at "opus", so the two are best changed together.
  std::string agent = "claude";
  std::string model = "opus";

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::manager::FleetManagerConfig",
      "The server-started fleet Manager and the workspaces it oversees.");
  // Here even the optional journal directory is marked defaulted_in_schema, so its published
  // default is the unset value, whereas the optional llm-policy key of ManagerAgentConfig passes
  // no Presence.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("enabled", &FleetManagerConfig::enabled, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("workspaces", &FleetManagerConfig::workspaces, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("manager-journal-dir", &FleetManagerConfig::manager_journal_dir,
                            R"(Directory of the fleet Manager's journal. Unset:
         `manager_agent.context.manager-journal-dir`.)",
                            Presence::defaulted_in_schema),
      qv_json_schema::field("context-token-budget", &FleetManagerConfig::context_token_budget, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("manager-journal-window-tokens",
                            &FleetManagerConfig::manager_journal_window_tokens, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("conversation-stickiness-secs",
                            &FleetManagerConfig::conversation_stickiness_secs, {},
                            Presence::defaulted_in_schema),
      qv_json_schema::field("agent", &FleetManagerConfig::agent, {}, Presence::defaulted_in_schema),
      qv_json_schema::field("model", &FleetManagerConfig::model, {},
                            Presence::defaulted_in_schema)};
};

}  // namespace qv_config_types::manager
