/*
 * Holds the settings of one launch as nested C++ records and describes them for a JSON schema,
 * field by field. `ExecutionProfileBody` is the root; it gathers the small records declared before
 * it, settings types from sibling headers, and `RestObjectSchema` for parts whose members are left
 * open. Its members are optional so that a consumer can tell which layer set what before merging.
 * The merge rule differs by field: grants intersect, executor requirements accumulate, `projects`
 * is replaced, and permissions narrow. Nothing here performs those merges, so a changed rule has
 * to be changed in the consumers as well as in the text.
 */
#pragma once
// Execution profiles: how one run executes, shared by every launch path. One
// [execution-profiles.<name>] table per profile: the workspace or repository
// the run sees, its sandbox and sudo settings, its agents, its grants
// (repositories, connector capabilities, credential references, sensitive
// data sources, tools), its network allowance, executors, spend and runtime
// ceilings, and how results are delivered.
//
// Every record here is closed and every key of a profile optional. Keys that
// mirror an object of the REST task interface keep that interface's spelling
// inside (RestObjectSchema). The schema only validates; the texts carry the
// rules by which every consumer merges profile layers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/sandbox.hpp"
#include "qv_config_types/sandbox_profiles.hpp"
#include "qv_config_types/secret_shielding.hpp"
#include "qv_config_types/sudo.hpp"
#include "qv_domain_types/agent.hpp"
#include "qv_domain_types/agent_schema.hpp"
#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::execution_profiles {

// An object spelled as the REST task interface spells it (camelCase or
// snake_case members): any JSON object, with any members.
struct RestObjectSchema {
  // Starts as an empty object rather than null, so a default-constructed value is already of the
  // JSON type the schema describes. Inside an optional, a set but empty object still differs from
  // an unset key.
  qv_json::Value object = qv_json::Value::object();

  static constexpr std::string_view schema_identity =
      "qv_config_types::execution_profiles::RestObjectSchema";
  // Built by a function because there is no fixed member list to put in a `schema_fields` tuple.
  // The price is that a misspelt member inside such an object passes the schema: `runtime = { typ
  // = "x" }` is accepted as readily as one with `type`.
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

// Kept in the order of the texts in `schema_enum`, which names no enumerators: `Tokens` is 0 and
// "tokens" is the entry at index 0. Swapping one list alone would turn a token ceiling into a
// dollar ceiling.
enum class ProfileBudgetUnit : std::uint8_t { Tokens, Usd };

constexpr auto schema_enum(ProfileBudgetUnit) {
  return qv_json_schema::enumeration(
      "qv_config_types::execution_profiles::ProfileBudgetUnit",
      "What a spend ceiling counts (the REST `BudgetUnit`).",
      {{"tokens", "Tokens."}, {"usd", "US dollars, priced from the model price table."}});
}

// The order has to match the five texts below, entry by entry: `Pr` is 2 and "pr" is the entry at
// index 2. Insert a new mode at the same position in both lists.
enum class ProfileDeliveryMode : std::uint8_t { MetadataCommits, NotifyOnly, Pr, Branch, Patch };

constexpr auto schema_enum(ProfileDeliveryMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::execution_profiles::ProfileDeliveryMode",
      "How a run's results are delivered.",
      {{"metadata-commits", R"(Commit the task's metadata on its branch. The default since task
          files were retired.)"},
       {"notify-only", "Notify only; no metadata commits."},
       {"pr", "Open a pull request."},
       {"branch", "Push a branch."},
       {"patch", "Produce a patch."}});
}

// As the lists are grants, adding a layer can shrink them but not extend them: if one layer gives
// `external-mcp` the tools a and b and another gives b and c, the run gets b. An empty list is a
// set value that grants nothing, and is distinct from an unset one.
struct ProfileTools {
  std::optional<std::vector<std::string>> adapter_installs;
  // The transparent comparator `std::less<>` lets `find` take a `std::string_view` or a literal
  // without first building a `std::string`.
  std::optional<std::map<std::string, std::vector<std::string>, std::less<>>> per_adapter;
  std::optional<std::vector<std::string>> network_agnostic;
  std::optional<std::vector<std::string>> external_mcp;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::execution_profiles::ProfileTools",
      "Tool scopes. Each list is a grant: intersected across layers.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("adapter-installs", &ProfileTools::adapter_installs,
                            "Chat adapter installs the run may use."),
      qv_json_schema::field("per-adapter", &ProfileTools::per_adapter,
                            "Custom tools, per adapter install: a list of tools for each."),
      qv_json_schema::field("network-agnostic", &ProfileTools::network_agnostic,
                            "Tools that are not bound to a network."),
      qv_json_schema::field("external-mcp", &ProfileTools::external_mcp, "External MCP tools.")};
};

struct ProfileNetwork {
  // The initializer serves objects built in code; it does not make the key optional. The field
  // below has no `defaulted_in_schema` mark, unlike `ProfileBudget::unit`, so a `network` table
  // that gives only an `allowlist` lacks a required key. In code, the starting value is the
  // strictest mode, so a forgotten assignment does not open the network.
  sandbox_profiles::NetworkSetting mode = sandbox_profiles::NetworkSetting::None;
  // The type does not tie this list to the mode: it can be present beside `host` or missing beside
  // `allowlist`. Consumers have to look at `mode` first and read the list as destinations when the
  // mode is `allowlist`.
  std::optional<std::vector<std::string>> allowlist;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::execution_profiles::ProfileNetwork",
                                    R"(The run's network allowance.

         Modes are ordered from strictest to widest: `none` < `allowlist` < `brokered` < `host`.
         Narrowing keeps the stricter mode; two allowlists intersect.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("mode", &ProfileNetwork::mode, "The mode."),
      qv_json_schema::field("allowlist", &ProfileNetwork::allowlist,
                            "Host patterns and CIDRs: the destinations for mode `allowlist`.")};
};

struct ProfileExecutor {
  // Named differently from its key because `requires` is a keyword since C++20 and cannot be a
  // member name. The items are kept as raw JSON since each may take either of two forms, the
  // inline table or the explicit one, and a consumer has to handle both.
  std::optional<std::vector<qv_json::Value>> requires_features;
  // Merged in the opposite way to a grant: one layer asking for host a and another for host b
  // leaves both required. A longer list of requirements is the stricter one, so intersecting here
  // would drop a demand that some layer made.
  std::optional<std::vector<std::string>> required_hosts;
  std::optional<std::vector<std::string>> optional_hosts;
  // Holds what is left of the REST `fleet` object once the two host lists have been taken out into
  // keys of their own. Building the REST object means putting the three back together.
  std::optional<RestObjectSchema> fleet;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::execution_profiles::ProfileExecutor",
                                    "Executor requirements and fleet placement.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field(
          "requires", &ProfileExecutor::requires_features,
          R"(Executor features that every executor running the work must advertise, as the
         items of the REST `requires` list: an inline table with `feature` (such as "gpu.cuda")
         and `versionReq` (such as ">=12"), or the explicit `RequiredFeature` form. Added, never
         removed.)"),
      qv_json_schema::field(
          "required-hosts", &ProfileExecutor::required_hosts,
          R"(Executors the work must run on (REST field `fleet.requiredHosts`; the list that
         `qv task --executor` sends). Added, never removed.)"),
      qv_json_schema::field("optional-hosts", &ProfileExecutor::optional_hosts,
                            "Executors the work may also use (REST field `fleet.optionalHosts`)."),
      qv_json_schema::field(
          "fleet", &ProfileExecutor::fleet,
          R"(Fleet placement beyond the host lists: the remaining members of the REST `fleet`
         object (`mode`, `shape`, `leader`).)")};
};

struct ProfileBudget {
  // Marked `defaulted_in_schema` below, so the key may be left out while `total` may not. A budget
  // table holding just `total = 5` is therefore a ceiling of 5 tokens, not 5 dollars.
  ProfileBudgetUnit unit = ProfileBudgetUnit::Tokens;
  // One floating-point member serves both units, since dollar amounts need fractions. Token counts
  // are whole numbers, and a double represents those exactly up to 2^53.
  double total = 0.0;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::execution_profiles::ProfileBudget",
                                    "A spend ceiling in the shape of the REST `TaskBudget`.");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("unit", &ProfileBudget::unit, "What `total` counts.",
                                       qv_json_schema::Presence::defaulted_in_schema),
                 qv_json_schema::field("total", &ProfileBudget::total, "The ceiling.")};
};

struct ProfileDelivery {
  // This initializer and the fallback for an unset `delivery` table agree on `metadata-commits`;
  // change both together. A table that sets just `target-branch` also ends up in this mode, where
  // the branch is not a delivery target, so `mode` has to be written as `pr` or `branch` for it to
  // count.
  ProfileDeliveryMode mode = ProfileDeliveryMode::MetadataCommits;
  std::optional<std::string> target_branch;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::execution_profiles::ProfileDelivery", "Delivery settings.");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("mode", &ProfileDelivery::mode, "The mode.",
                                       qv_json_schema::Presence::defaulted_in_schema),
                 qv_json_schema::field("target-branch", &ProfileDelivery::target_branch,
                                       "The branch that a `pr` or `branch` delivery targets.")};
};

// One [execution-profiles.<name>]: also the canonical in-memory profile.
struct ExecutionProfileBody {
  // Left out of the published revision, so editing this text does not make a different revision.
  std::optional<std::string> description;
  // Accepts a name or an identity, so two profiles can refer to the same workspace with different
  // strings. Resolve the name to the `ws_` identity before comparing or publishing.
  std::optional<std::string> workspace;
  std::optional<std::vector<std::string>> snapshot_preference;
  // Replaced as a whole by a later layer, unlike the grant in `repositories`. With a and b
  // inherited and a layer that lists c, `projects` becomes c, while `repositories` would become
  // empty because the two lists share nothing.
  std::optional<std::vector<std::string>> projects;
  std::optional<std::vector<std::string>> repositories;
  std::optional<RestObjectSchema> repository_source;
  std::optional<std::string> workspace_path;
  std::optional<std::string> sandbox_profile;
  // Holds overrides, whereas `sandbox_profile` above does the selecting. A `profile` given inside
  // this section does not choose the sandbox profile, so read the choice from the other member.
  std::optional<sandbox::SandboxConfig> sandbox;
  std::optional<sudo::SudoConfig> sudo;
  std::optional<secret_shielding::SecretShieldingConfig> secret_shielding;
  std::optional<std::string> starting_point;
  std::optional<std::string> working_copy_mode;
  // This and `agents` exclude each other, but they are two independent optionals, so the type
  // permits both to be set. The consumer has to check, and after merging too, because one layer
  // may set the shorthand and another the full list.
  std::optional<std::string> agent;
  // Has a meaning only together with `agent`.
  std::optional<std::string> model;
  std::optional<std::vector<qv_domain_types::agent::AgentChoice>> agents;
  std::optional<RestObjectSchema> task_executor;
  std::optional<RestObjectSchema> extras;
  std::optional<std::vector<std::string>> auto_answer;
  std::optional<std::string> workspace_template;
  std::optional<std::vector<std::string>> capabilities;
  std::optional<std::vector<std::string>> credential_refs;
  // Two settings must agree before a source can be read. If a profile lists `directory:finance`
  // but that source's `agent-access` is unset, the latter counts as `never` and the run cannot
  // read it. Listing a source here does not change its own policy.
  std::optional<std::vector<std::string>> data_sources;
  std::optional<ProfileTools> tools;
  std::optional<ProfileNetwork> network;
  // False wins in whatever order layers are applied: true with false gives false. A plain "last
  // layer wins" merge would let a later layer turn back on what an earlier one had forbidden.
  // `allow_wildcard_egress` follows the same rule.
  std::optional<bool> allow_lower_tier_sandbox;
  std::optional<bool> allow_wildcard_egress;
  std::optional<RestObjectSchema> runtime;
  std::optional<ProfileExecutor> executor;
  std::optional<ProfileBudget> budget;
  // Kept as text, so the form is checked by whoever parses it. Convert to one unit before
  // comparing: "90m" is 5400 seconds and "2h" is 7200, yet as strings "90m" sorts after "2h".
  std::optional<std::string> max_runtime;
  std::optional<ProfileDelivery> delivery;
  // The `supervisor` member of the REST object stays out because it binds to something at run time
  // and is not a setting. The open object type would not reject it, so the rule lives in the text.
  std::optional<RestObjectSchema> sub_sessions;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::execution_profiles::ExecutionProfileBody",
                                    R"(One `[execution-profiles.<name>]` table.

         Every field is optional: a layer sets only the fields it sets, and layers are merged
         field by field under each field's rule. Grants are intersected across every
         contributing layer and override, never merged by union. The configuration shape is also
         the canonical in-memory profile.)");
  // Each of the 33 members above has its entry here, tied by member pointer and not by name:
  // `credential_refs` is reached through "credential-refs". A new member needs its own entry, or
  // its key is unknown to this closed record. State its merge rule in the text, since that is
  // where consumers find it.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("description", &ExecutionProfileBody::description,
                            "Shown in pickers. Not part of the published revision of the profile."),
      qv_json_schema::field(
          "workspace", &ExecutionProfileBody::workspace,
          R"(The enrolled workspace: its identity (`ws_` followed by a ULID) or its name within
         its team. A published revision records the identity.)"),
      qv_json_schema::field("snapshot-preference", &ExecutionProfileBody::snapshot_preference,
                            R"(File-system snapshot providers to prefer, in order (REST field
         `workspace.snapshotPreference`).)"),
      qv_json_schema::field(
          "projects", &ExecutionProfileBody::projects,
          "The projects to materialize. A layer's list replaces the inherited list."),
      qv_json_schema::field(
          "repositories", &ExecutionProfileBody::repositories,
          R"(Grant: the repositories the run may see. Intersected across every contributing
         layer and override, never merged by union.)"),
      qv_json_schema::field(
          "repository-source", &ExecutionProfileBody::repository_source,
          R"(A single repository source, for launches that name a repository rather than an
         enrolled workspace; members as in the REST `repo` object (`mode`, `url`, `branch`,
         `commit`).)"),
      qv_json_schema::field("workspace-path", &ExecutionProfileBody::workspace_path,
                            "A local directory to run in (REST field `workspace_path`)."),
      qv_json_schema::field(
          "sandbox-profile", &ExecutionProfileBody::sandbox_profile,
          R"(The sandbox profile of the `[sandbox-profiles]` catalog to use. A published
         revision pins that sandbox profile's normalized revision.)"),
      qv_json_schema::field(
          "sandbox", &ExecutionProfileBody::sandbox,
          R"(Per-run overrides of the `[sandbox]` section (REST field `sandbox`). The sandbox
         profile is selected by `sandbox-profile`, never by `sandbox.profile`.)"),
      qv_json_schema::field("sudo", &ExecutionProfileBody::sudo,
                            "The sudo broker settings (REST field `sudo`)."),
      qv_json_schema::field(
          "secret-shielding", &ExecutionProfileBody::secret_shielding,
          "The outbound secret shielding manifest (REST field `secretShielding`)."),
      qv_json_schema::field(
          "starting-point", &ExecutionProfileBody::starting_point,
          R"(Where the run starts: `clean`, `dirty` or a starting-point identifier (REST field
         `fromSnapshot`).)"),
      qv_json_schema::field("working-copy-mode", &ExecutionProfileBody::working_copy_mode,
                            "The working-copy mode (REST field `working_copy_mode`)."),
      qv_json_schema::field(
          "agent", &ExecutionProfileBody::agent,
          R"(Shorthand for one agent: an agent software name, optionally followed by
         `@version`. Exclusive with `agents`.)"),
      qv_json_schema::field("model", &ExecutionProfileBody::model,
                            "The model of the `agent` shorthand."),
      qv_json_schema::field(
          "agents", &ExecutionProfileBody::agents,
          "The full agent selection (REST field `agents`). Exclusive with `agent`."),
      qv_json_schema::field("task-executor", &ExecutionProfileBody::task_executor,
                            "The task executor, shaped as the REST `taskExecutor` object."),
      qv_json_schema::field("extras", &ExecutionProfileBody::extras,
                            "Extra (practice) overrides, shaped as the REST `extras` object."),
      qv_json_schema::field(
          "auto-answer", &ExecutionProfileBody::auto_answer,
          "The Manager's auto-answer categories (REST field `manager.autoAnswer`)."),
      qv_json_schema::field("workspace-template", &ExecutionProfileBody::workspace_template,
                            "The delegated-agent workspace template."),
      qv_json_schema::field(
          "capabilities", &ExecutionProfileBody::capabilities,
          R"(Grant: the connector operations the run may use, from the closed capabilities
         vocabulary. Intersected across layers, never unioned.)"),
      qv_json_schema::field(
          "credential-refs", &ExecutionProfileBody::credential_refs,
          R"(Grant: the credential references released to the run. References only, never
         secret values. Intersected across layers.)"),
      qv_json_schema::field(
          "data-sources", &ExecutionProfileBody::data_sources,
          R"(Grant: the sensitive data sources the run may read, such as `llm-chat-history`,
         `directory:finance` or `email:<mailbox>`. Intersected like `capabilities`; an unset
         grant grants nothing. A source is readable only when its own `agent-access` setting is
         `granted` as well.)"),
      qv_json_schema::field("tools", &ExecutionProfileBody::tools,
                            "Grants: tool scopes; each list in it is a grant."),
      qv_json_schema::field("network", &ExecutionProfileBody::network,
                            "The run's network allowance: narrowed, never widened."),
      qv_json_schema::field(
          "allow-lower-tier-sandbox", &ExecutionProfileBody::allow_lower_tier_sandbox,
          "Whether a sandbox tier below the profile's may be used. Narrowed: false wins."),
      qv_json_schema::field("allow-wildcard-egress", &ExecutionProfileBody::allow_wildcard_egress,
                            "Whether wildcard egress may be allowed. Narrowed: false wins."),
      qv_json_schema::field("runtime", &ExecutionProfileBody::runtime,
                            R"(The runtime of the run, shaped as the REST `runtime` object (`type`,
         `devcontainerPath`, `resources`).)"),
      qv_json_schema::field("executor", &ExecutionProfileBody::executor,
                            "Executor requirements: added, never removed."),
      qv_json_schema::field("budget", &ExecutionProfileBody::budget,
                            "The spend ceiling, in the shape of the REST `TaskBudget`."),
      qv_json_schema::field(
          "max-runtime", &ExecutionProfileBody::max_runtime,
          R"(The per-run runtime ceiling: a whole number followed by the unit letter s, m, h
         or d. Subsumes the scheduled-task `timeout_secs`.)"),
      qv_json_schema::field("delivery", &ExecutionProfileBody::delivery,
                            R"(How results are delivered. When unset, results are delivered as
         `metadata-commits`.)"),
      qv_json_schema::field(
          "sub-sessions", &ExecutionProfileBody::sub_sessions,
          R"(How the run's sub-sessions are launched, shaped as the REST `sub_session_launch`
         object without its `supervisor` member, which is a runtime binding rather than a
         setting.)")};
};

}  // namespace qv_config_types::execution_profiles
