/*
 * Builds the JSON schema of the whole configuration from a constant table that holds one row per
 * top-level key. SchemaRoot::json_schema walks the rows in order; for each, key_schema calls the
 * row's function for the record's schema, in_form gives it the shape the row asks for, and the
 * description and default go on last. The resulting object is then merged with the UI root's
 * schema, so UI fields stand beside the table's keys. One SchemaGenerator is passed through every
 * step and gathers the definitions that references point to, so the caller must finish the
 * document with that same generator, as build_schema_document does.
 */
#include "config_core/schema.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config_types/breakage_reports.hpp"
#include "qv_config_types/credential_storage.hpp"
#include "qv_config_types/custom_llm_providers.hpp"
#include "qv_config_types/data_sources.hpp"
#include "qv_config_types/execution_profiles.hpp"
#include "qv_config_types/experimental.hpp"
#include "qv_config_types/fleetctl.hpp"
#include "qv_config_types/history.hpp"
#include "qv_config_types/history_accounts.hpp"
#include "qv_config_types/import.hpp"
#include "qv_config_types/inbound_email.hpp"
#include "qv_config_types/inbox.hpp"
#include "qv_config_types/llm_provider.hpp"
#include "qv_config_types/llm_proxy.hpp"
#include "qv_config_types/manager.hpp"
#include "qv_config_types/monitoring.hpp"
#include "qv_config_types/org.hpp"
#include "qv_config_types/plugin_host.hpp"
#include "qv_config_types/project_materializers.hpp"
#include "qv_config_types/rendezvous.hpp"
#include "qv_config_types/repo.hpp"
#include "qv_config_types/research.hpp"
#include "qv_config_types/sandbox.hpp"
#include "qv_config_types/sandbox_profiles.hpp"
#include "qv_config_types/screen_activity.hpp"
#include "qv_config_types/secret_shielding.hpp"
#include "qv_config_types/server.hpp"
#include "qv_config_types/sharing.hpp"
#include "qv_config_types/spend.hpp"
#include "qv_config_types/step_up.hpp"
#include "qv_config_types/sudo.hpp"
#include "qv_config_types/ui.hpp"
#include "qv_config_types/upgrades.hpp"
#include "qv_json_schema/fragments.hpp"
#include "qv_json_schema/type_schema.hpp"

namespace config_core::schema {

namespace {

namespace types = qv_config_types;

using qv_json::Value;
using qv_json_schema::SchemaGenerator;
using qv_json_schema::subschema;

// How in_form shapes what a row's function returns. nullable_reference lets the key be null as
// well as the record, nullable_map and list put the record's schema one level down, and own_schema
// and in_place pass it through unchanged. Those last two differ in the row's function: own_schema
// rows use subschema and so hold a reference, while in_place rows use a function that writes the
// whole schema out. A new row has to pair its form with the matching kind of function.
enum class Form : std::uint8_t { nullable_reference, own_schema, nullable_map, list, in_place };
// `none` and `null` are different statements: with none the key's schema gets no default from its
// row, with null it gets an explicit default of null. An own_schema row may carry a null default
// although its form adds no null alternative, because in JSON Schema a default is an annotation
// and takes no part in validation.
enum class Default : std::uint8_t { none, null, empty_list };

// One top-level key. `schema` gives the record's reference (its definition
// registered on first use); for a key in place, the key's whole schema.
struct RootKey {
  // Used unchanged as the property name, so its spelling is what a layer must write, including the
  // choice between hyphen and underscore: "fleet_manager" but "fleet-followers".
  std::string_view key;
  Form form;
  // A plain function pointer keeps the row a constant expression; whatever the function needs at
  // run time comes in through the generator. key_schema calls it without a null check, so the
  // array's declared size must equal the number of rows written: a larger size would add
  // value-initialised rows whose pointer is null, and a smaller one does not compile.
  Value (*schema)(SchemaGenerator&);
  // Set independently of the form, though in the table the list rows all use empty_list and no
  // other form does.
  Default default_value;
  std::string_view description;  // empty: none of its own
};

// `schema` with its "type" set to `type`, added when it had none.
Value with_type(Value schema, Value type) {
  // Replaces the value where the member already stands, so the order of the schema's members is
  // kept. The function returns straight after the replacement, which also means `type` is moved
  // from once at most. The schema has to be an object, since its members are walked and a new one
  // may be appended.
  for (qv_json::Member& member : schema.as_object()) {
    if (member.key == "type") {
      member.value = std::move(type);
      return schema;
    }
  }
  // Reached only when no member was called "type", so this cannot produce a second one.
  schema.push("type", std::move(type));
  return schema;
}

// A record written in place that a layer may also leave out.
template <class Record>
Value optional_in_place(SchemaGenerator& generator) {
  // Widening "type" is enough to admit null, because keywords such as "properties" constrain
  // objects only and have nothing to say about a null value. A record written as {"type":
  // "object", "properties": P} comes out as {"type": ["object", "null"], "properties": P}. No
  // anyOf is involved, so the record's own keywords stay at the top of the key's schema.
  return with_type(qv_json_schema::schema_in_place<Record>(generator),
                   Value(qv_json::Array{Value("object"), Value("null")}));
}

// Gives the "plugin-host" row a function with the signature the table expects. Its two
// counterparts for the manager sections are defined after the unnamed namespace, while this one is
// used in this file's table and stays local to it.
Value plugin_host_schema(SchemaGenerator& generator) {
  return optional_in_place<types::plugin_host::PluginHostPolicyConfig>(generator);
}

constexpr std::string_view kRootDescription = R"(
    The root configuration schema that defines the shape of all possible configuration. This
    type is used for schema generation and validation only.

    UI-related fields are flattened from UiRoot, while nested sections like repo remain as direct
    fields. Collections stay at known top-level keys.)";

// Descriptions are written as paragraphs; each is reduced to its text form
// (qv_json_schema::text_form) when the key's schema is made.
constexpr std::array<RootKey, 38> kRootKeys = {{
    {"repo", Form::nullable_reference, &subschema<types::repo::RepoSection>, Default::none,
     "Keep path-local sections as fields (not flattened):"},
    {"org", Form::nullable_reference, &subschema<types::org::OrgConfig>, Default::none, R"(
         Organization, people, and grants sections (`[org]`, `[[org.roles]]`, `[[org.people]]`,
         `[org.escalation]`, `[org.spend]`). Consumed by `qv-org-context` via
         `OrgContext::from_config`.)"},
    {"spend", Form::own_schema, &subschema<types::spend::SpendPolicyConfig>, Default::null, R"(
         Hierarchical spend policy (`[spend]`, `[spend.departments.<dept>]`). Unknown keys inside
         it fail the layer, never producing an uncapped policy.)"},
    {"research", Form::nullable_reference, &subschema<types::research::ResearchConfig>,
     Default::none, R"(
         Research/ask-expert configuration section. Configures defaults for the
         `qv agent ask-expert` command.)"},
    {"sandbox", Form::own_schema, &subschema<types::sandbox::SandboxConfig>, Default::null, R"(
         Sandbox configuration for Linux local sandboxing.

         The schema is the section's own (not `anyOf [section, null]`, which a TOML document can
         never be null for anyway), so a misspelled key inside `[sandbox]` is reported by name
         rather than as "matches none of the permitted shapes".)"},
    {"secret-shielding", Form::nullable_reference,
     &subschema<types::secret_shielding::SecretShieldingConfig>, Default::null,
     "Outbound Secret Shielding manifest."},
    {"monitoring", Form::nullable_reference, &subschema<types::monitoring::MonitoringConfig>,
     Default::null, R"(
         Request-capture / artifact-writer profile (DODU M17). Every key in it is
         security-critical and resolved by the monotonic policy floor.)"},
    {"session", Form::nullable_reference, &subschema<types::monitoring::SessionConfig>,
     Default::null, "Session-level policy (DODU M17): the requested session **trust class**."},
    {"credentials", Form::own_schema, &subschema<types::credential_storage::CredentialsConfig>,
     Default::null, R"(
         Credential storage and broker isolation (DODU **M18**). Every key in it is
         security-critical: `credentials.storage`, `credentials.broker-isolation` and
         `credentials.native-projection` are in
         [`qv_config_types::policy_floor::SecurityCriticalKey`], and
         `credentials.plaintext-acknowledged` is the trusted-scope opt-in the
         `{third_party_grant, credential_storage = plaintext}` invariant overrides.

         The section is declared so that its keys have a schema: without it a layer could set
         them to anything and only the consumer would notice.

         The schema is the section's own rather than `anyOf [section, null]`, for the reason
         given on `sandbox`: a misspelled key inside `[credentials]` is then reported by name
         instead of as "matches none of the permitted shapes".)"},
    {"manager_agent", Form::in_place, &optional_manager_agent_schema, Default::null, R"(
         Manager context, autonomy, persistent campaigns and LLM policy. Other pre-existing
         Manager loop-driver keys remain accepted.)"},
    {"fleet_manager", Form::in_place, &optional_fleet_manager_schema, Default::null,
     "Server-started fleet Manager session configuration."},
    {"sudo", Form::nullable_reference, &subschema<types::sudo::SudoConfig>, Default::none,
     "Sudo-broker configuration (scoped, audited on-the-fly privileged access)."},
    {"rendezvous", Form::nullable_reference, &subschema<types::rendezvous::RendezvousConfig>,
     Default::none, "QV backend used for cross-machine QuorvelFS rendezvous lookups."},
    {"sharing", Form::nullable_reference, &subschema<types::sharing::SharingConfig>, Default::none,
     "Session-sharing origin and audience-scope policy."},
    {"inbound-email", Form::nullable_reference,
     &subschema<types::inbound_email::InboundEmailConfig>, Default::null, R"(
         Inbound-email (agent mailbox) address model: `inbound-email.mail-domain` or
         `inbound-email.address-template`.)"},
    {"inbox", Form::nullable_reference, &subschema<types::inbox::InboxConfig>, Default::null, R"(
         Inbox ordering (`[inbox]`): `default-priority`, the level of a session created without
         one.)"},
    {"upgrades", Form::nullable_reference, &subschema<types::upgrades::UpgradesConfig>,
     Default::null, R"(
         Agent upgrades (`[upgrades]`): `agent-policy`, `wait-for-background` and per-agent
         `policy`.)"},
    {"history", Form::nullable_reference, &subschema<types::history::HistoryConfig>, Default::null,
     "Chat and session history: where its master key may be kept (`[history] key-storage`)."},
    {"import", Form::nullable_reference, &subschema<types::import::ImportConfig>, Default::null,
     R"(
         Importing this host's native agent sessions into a central server (`[import]`:
         `upload`, `server`, `exclude`, `concurrency`, `max-upload-bytes-per-second`,
         `low-priority`).)"},
    {"data-sources", Form::nullable_map, &subschema<types::data_sources::DataSourceAccessConfig>,
     Default::null, R"(
         `[data-sources.<kind>[:<partition>]]`: a sensitive data source's policy for agents
         (`agent-access`, `allowed-providers`, `allowed-accounts`) and human UIs
         (`human-access`, `masking`, `read-budget`), and a directory source's `path` and
         `writable`.)"},
    {"history-accounts", Form::nullable_map,
     &subschema<types::data_sources::history_accounts::HistoryAccountConfig>, Default::null, R"(
         `[history-accounts.<name>]`: the accounts the daemon's history adapters read into the
         `messages`, `email` and `forums` sources (RUZ9). Defined only by layers that may
         widen.)"},
    {"llm-providers", Form::nullable_map,
     &subschema<types::custom_llm_providers::CustomLlmProviderConfig>, Default::null, R"(
         `[llm-providers.<id>]`: custom (self-hosted) LLM providers, named `custom:<id>` in the
         routing vocabulary (SDS7).)"},
    {"step-up", Form::nullable_reference, &subschema<types::data_sources::StepUpConfig>,
     Default::null, R"(
         `[step-up]`: the step-up methods a user may confirm with and how long a grant
         lasts.)"},
    {"screen-activity", Form::nullable_reference,
     &subschema<types::screen_activity::ScreenActivityConfig>, Default::null, R"(
         `[screen-activity]`: whether screen capture is paused and what it never captures
         (`exclusions.deny-apps`, `exclusions.deny-urls`).)"},
    {"llm-proxy", Form::own_schema, &subschema<types::llm_proxy::LlmProxyConfig>, Default::null,
     R"(
         `[llm-proxy]`: the remote LLM API proxy agent launches route through (`url`), the
         Quorvel server that vouches for it (`server`) and an optional CA fingerprint pin
         (`ca-sha256`). The section's own schema (not `anyOf [section, null]`), so a misspelled
         key is reported by name.)"},
    {"breakage-reports", Form::own_schema,
     &subschema<types::breakage_reports::BreakageReportsConfig>, Default::null, R"(
         `[breakage-reports]`: opt-in breakage reports to the Quorvel maintainers. Every key is
         security-critical; The section's own schema (not `anyOf [section, null]`), so a
         misspelled key is reported by name.)"},
    {"experimental", Form::nullable_reference, &subschema<types::experimental::ExperimentalConfig>,
     Default::none, R"(
         Experimental, off-by-default feature gates. `experimental.plugins` is the master gate
         for the Plugin Framework.)"},
    {"project-materializers", Form::nullable_map,
     &subschema<types::project_materializers::ProjectMaterializerEntry>, Default::null, R"(
         Registered project materializer descriptors, keyed by ID. Honoured only from trusted
         layers (the registry in `qv-project-materializer` filters by provenance); the schema
         here makes a malformed entry fail its layer's load.)"},
    // Keeps the description its record's schema carries.
    {"plugin-host", Form::in_place, &plugin_host_schema, Default::null, ""},
    {"server", Form::list, &subschema<types::server::Server>, Default::empty_list,
     "Collections stay at known top-level keys"},
    {"fleet", Form::list, &subschema<types::server::Fleet>, Default::empty_list, ""},
    {"sandbox-profiles", Form::nullable_map,
     &subschema<types::sandbox_profiles::SandboxProfileBody>, Default::null, R"(
         Named sandbox profiles (`[sandbox-profiles.<name>]`): reusable sandbox presets that
         merge field by field across every layer.)"},
    {"execution-profiles", Form::nullable_map,
     &subschema<types::execution_profiles::ExecutionProfileBody>, Default::null, R"(
         Named execution profiles (`[execution-profiles.<name>]`): how one run executes, shared
         by every launch path. Merged field by field across layers by `qv-execution-profiles`
         (grants intersected, never unioned). There is no `concurrency` key: overlap belongs to
         the caller.)"},
    {"sandbox-profile", Form::list, &subschema<types::server::SandboxProfile>, Default::empty_list,
     R"(
         Deprecated: the legacy `[[sandbox-profile]]` list (`name`, `type`), read by the catalog
         as `[sandbox-profiles.<name>] kind = <type>` with a deprecation warning naming the
         file.)"},
    {"fleetctl", Form::nullable_reference, &subschema<types::fleetctl::FleetCtlConfig>,
     Default::null, "Fleet control defaults and predefined follower sets for driver binaries."},
    {"fleet-followers", Form::list, &subschema<types::fleetctl::FleetFollowers>,
     Default::empty_list, ""},
    {"llm-provider", Form::list, &subschema<types::llm_provider::LlmProviderPreset>,
     Default::empty_list, R"(
         LLM provider presets for configuring agent LLM backends.

         Pre-configured LLM provider settings (URL, API key) that can be saved as named presets
         and selected from the TUI's Advanced Launch Options.)"},
    // The dotted keys a system layer pins; the schema accepts the list in any
    // layer and the layered load decides what it means.
    {"enforced", Form::list, &subschema<std::string>, Default::empty_list,
     "Optional: a system-only key to declare enforced dotted keys"},
}};

// Takes the schema by value and moves it into its wrapper, so each call consumes the schema that
// the row's function has just made. Whatever this returns is the outermost schema of the key, and
// key_schema later hangs the description and default on it.
Value in_form(Form form, Value schema) {
  switch (form) {
    case Form::nullable_reference:
      // Offers the record or null as alternatives, the `anyOf [section, null]` shape that several
      // descriptions above mention. Its cost is in error reports: a misspelled key inside the
      // section makes the whole alternative fail, which is why some sections use own_schema
      // instead.
      return qv_json_schema::optional_schema(std::move(schema));
    case Form::nullable_map: {
      Value map = qv_json_schema::types_only({"object", "null"});
      // No "properties" are declared on the map, so "additionalProperties" applies to every entry:
      // the names are free and each value must match the record. For `[llm-providers.local]`, the
      // name "local" is not constrained, while the table under it is checked against
      // CustomLlmProviderConfig.
      map.push("additionalProperties", std::move(schema));
      return map;
    }
    case Form::list: {
      Value list = qv_json_schema::type_only("array");
      // The record's schema describes one element, not the list. For "enforced" the result is
      // {"type": "array", "items": S}, where S is the schema of std::string, and an empty list
      // passes.
      list.push("items", std::move(schema));
      return list;
    }
    case Form::own_schema:  // the reference gains siblings; the document moves it into "allOf"
    case Form::in_place:
      return schema;
  }
  // Reached only if `form` holds a value that is none of the enumerators. The switch has no
  // default label, so compilers that check enum switches can point out a newly added form that has
  // no case.
  return schema;
}

// Must not be asked about Default::none, for which it would answer null just as it does for
// Default::null. key_schema tests for none first, and that test is what keeps the two apart.
Value default_of(Default value) {
  return value == Default::empty_list ? Value::array() : Value();
}

// The shape comes first so that the description and default belong to the key and not to the
// record inside it. For "server" the result is an array schema whose "items" is the Server schema,
// with the description and the default [] beside "items". Adding them before in_form would place
// them on each element instead. Calling key.schema also changes the generator, since a record's
// definition is registered on first use.
Value key_schema(const RootKey& key, SchemaGenerator& generator) {
  Value schema = in_form(key.form, key.schema(generator));
  schema = qv_json_schema::with_description(std::move(schema), key.description);
  // Skipping the call leaves the schema as it is, so a default that an in-place record already
  // carried would survive for a row marked none.
  if (key.default_value != Default::none)
    schema = qv_json_schema::with_default(std::move(schema), default_of(key.default_value));
  return schema;
}

}  // namespace

// Has to be visible outside the unnamed namespace and declared before the table, because the
// "manager_agent" row takes its address well above this definition. Changing the signature
// therefore means changing the declaration, this definition and the type of RootKey::schema
// together.
Value optional_manager_agent_schema(SchemaGenerator& generator) {
  return optional_in_place<types::manager::ManagerAgentConfig>(generator);
}

// The "fleet_manager" row uses this in the same way, and the result likewise accepts null, so a
// layer may leave the section out.
Value optional_fleet_manager_schema(SchemaGenerator& generator) {
  return optional_in_place<types::manager::FleetManagerConfig>(generator);
}

// Returns only the root's own schema. The definitions registered along the way stay in the
// generator, so the references in the result resolve only once into_document has joined the two.
Value SchemaRoot::json_schema(SchemaGenerator& generator) {
  Value properties = Value::object();
  // Properties are added in the table's order, and that is also the order in which definitions are
  // first registered, so moving a row can reorder the generated document. Each key should stand in
  // a single row.
  for (const RootKey& key : kRootKeys)
    properties.push(std::string(key.key), key_schema(key, generator));
  // Declared closed; merging in the UI root, which declares nothing about
  // other keys, opens it (the merge keeps the more permissive side).
  Value root = qv_json_schema::type_only("object");
  root.push("properties", std::move(properties));
  root.push("additionalProperties", Value(false));
  // The UI record is asked for in place because the merge needs to see its fields: a reference
  // would only name a definition and offer no properties to lift to the top level.
  root = qv_json_schema::flatten(std::move(root),
                                 qv_json_schema::schema_in_place<types::ui::UiRoot>(generator));
  // Added after the merge, so the text describes the combined root and not just the half built
  // from the table.
  return qv_json_schema::with_description(std::move(root), kRootDescription);
}

}  // namespace config_core::schema
