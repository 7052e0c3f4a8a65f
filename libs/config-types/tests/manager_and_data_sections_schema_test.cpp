// The generated shape of the [manager_agent], fleet_manager, [research],
// [data-sources], [step-up], [history-accounts] and [history] schemas: the
// defaults, closedness, key order, and one definition per shared type.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_config_types/data_sources.hpp"
#include "qv_config_types/history.hpp"
#include "qv_config_types/history_accounts.hpp"
#include "qv_config_types/manager.hpp"
#include "qv_config_types/research.hpp"
#include "qv_config_types/step_up.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::data_sources::DataSourceAccessConfig;
using qv_config_types::data_sources::StepUpConfig;
using qv_config_types::data_sources::history_accounts::HistoryAccountConfig;
using qv_config_types::history::HistoryConfig;
using qv_config_types::manager::FleetManagerConfig;
using qv_config_types::manager::ManagerAgentConfig;
using qv_config_types::research::ResearchConfig;
using qv_json::Value;
using qv_json_schema::testing::definition_matches;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json_matches;
using qv_json_schema::testing::keys_of;
using qv_json_schema::testing::property_of;

// The two manager sections as the root holds them: written in place, never
// filed as definitions.
Value in_place_with_definitions(Value (*build)(qv_json_schema::SchemaGenerator&)) {
  // `build` must run before `into_document`: it files the definitions of nested records in the
  // generator, and the rvalue call then consumes the generator to join them to the schema. A
  // record that files nothing yields a document with no `definitions` key at all.
  qv_json_schema::SchemaGenerator generator;
  Value schema = build(generator);
  return std::move(generator).into_document(std::move(schema));
}

// Defaults of the nested tables appear twice in the generated document, once as a whole object on
// the section's key and once key by key in the sub-record's definition. The literals below pin the
// first form, and the loop at the end holds the second to it.
TEST(ManagerAndDataSectionsSchema, ManagerAgentKeysCarryTheSubRecordDefaults) {
  const Value document =
      in_place_with_definitions(&qv_json_schema::schema_in_place<ManagerAgentConfig>);
  // The section itself is open while its nested tables are closed, which the loop below checks for
  // each of them.
  EXPECT_EQ(document.find("additionalProperties"), nullptr) << "unknown keys must pass";
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(keys_of(document), (std::vector<std::string>{"llm-policy", "context", "autonomy",
                                                         "campaign", "distillation"}));
  // `llm-policy` is the one key here without a default; the other four each state a full object.
  EXPECT_EQ(property_of(document, "llm-policy").find("default"), nullptr);
  EXPECT_TRUE(json_matches(*property_of(document, "context").find("default"),
                           R"({"workspace-index-path": ".qv/workspace-index.md",
                               "manager-journal-dir": ".qv/manager-journal",
                               "manager-behavior-paths": ["AGENTS.md", ".qv/manager"]})"));
  EXPECT_TRUE(json_matches(*property_of(document, "autonomy").find("default"),
                           R"({"autonomy-doc-path": ".qv/autonomy.md",
                               "track-operator-response-latency": true,
                               "track-concurrent-sessions": true})"));
  EXPECT_TRUE(json_matches(*property_of(document, "campaign").find("default"),
                           R"({"context-token-budget": 150000,
                               "manager-journal-window-tokens": 30000,
                               "conversation-stickiness-secs": 1800})"));
  EXPECT_TRUE(json_matches(*property_of(document, "distillation").find("default"),
                           R"({"mode": "both", "approval": "post-hoc-review"})"));

  // The sub-records' own keys state the same values.
  const Value& definitions = *document.find("definitions");
  // Pairs each key of the section with the name under which its record type is filed in
  // `definitions`.
  const std::pair<const char*, const char*> sub_records[] = {
      {"context", "ManagerContextConfig"},
      {"autonomy", "ManagerAutonomyConfig"},
      {"campaign", "CampaignManagerConfig"},
      {"distillation", "ManagerDistillationConfig"}};
  for (const auto& [key, name] : sub_records) {
    const Value& on_key = *property_of(document, key).find("default");
    const Value& definition = *definitions.find(name);
    EXPECT_EQ(qv_json::to_compact(*definition.find("additionalProperties")), "false") << name;
    // Rebuilds the record's default from the defaults of its own keys, then compares it with the
    // one stated on the section's key. For `campaign`, the three keys give 150000, 30000 and 1800,
    // which must equal the object checked above. Every key of these records therefore needs a
    // default, since the lookup is dereferenced.
    Value own = Value::object();
    for (const std::string& own_key : keys_of(definition))
      own.push(own_key, *property_of(definition, own_key).find("default"));
    EXPECT_TRUE(json_matches(own, qv_json::to_compact(on_key))) << name;
  }
  // The section was written in place, so only its nested types may be filed.
  EXPECT_EQ(definitions.find("ManagerAgentConfig"), nullptr);
}

// Enumerations come in two schema forms. `DistillationMode` is a single `enum` list under one
// description, while `ThinkingLevel` is a `oneOf` with one branch per value.
TEST(ManagerAndDataSectionsSchema, PlainAndDescribedEnumerations) {
  EXPECT_TRUE(definition_matches<qv_config_types::manager::DistillationMode>(
      R"({"description": "How operator statements are distilled into durable workspace knowledge.",
          "type": "string", "enum": ["fork", "inline", "both", "off"]})"));
  // `ThinkingLevel` is read from the definitions that `ResearchConfig` pulls in.
  const Value definitions = definitions_of<ResearchConfig>();
  const Value& levels = *definitions.find("ThinkingLevel")->find("oneOf");
  std::vector<std::string> spellings;
  for (const Value& level : levels.as_array())
    spellings.push_back(qv_json::to_compact(*level.find("enum")));
  // Each branch holds a one-element `enum` array, so its compact text is `["instant"]` with the
  // brackets, not the bare word.
  EXPECT_EQ(spellings, (std::vector<std::string>{R"(["instant"])", R"(["think"])", R"(["xthink"])",
                                                 R"(["deep-think"])"}));
}

TEST(ManagerAndDataSectionsSchema, FleetManagerCarriesEveryDefaultAndNoDefinition) {
  const Value document =
      in_place_with_definitions(&qv_json_schema::schema_in_place<FleetManagerConfig>);
  EXPECT_EQ(document.find("definitions"), nullptr);
  // Collects the defaults key by key into one object, so that a single comparison covers both the
  // values and the set of keys.
  Value defaults = Value::object();
  for (const std::string& key : keys_of(document)) {
    const Value* stated = property_of(document, key).find("default");
    // Tells an absent default from a default of null: `manager-journal-dir` states null, so the
    // lookup still returns a pointer to a value. The assertion also guards the dereference on the
    // next line.
    ASSERT_NE(stated, nullptr) << key << " carries no default";
    defaults.push(key, *stated);
  }
  // The shape resembles the manager section's campaign table but the numbers differ: the context
  // budget is 200000 here against 150000 there, and the journal window 40000 against 30000.
  EXPECT_TRUE(json_matches(defaults, R"({"enabled": false, "workspaces": ["*"],
      "manager-journal-dir": null, "context-token-budget": 200000,
      "manager-journal-window-tokens": 40000, "conversation-stickiness-secs": 1800,
      "agent": "claude", "model": "opus"})"));
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<FleetManagerConfig>());
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<ManagerAgentConfig>());
}

// Every section of this file under one root, as the configuration root holds
// them: shared types are filed once.
struct ManagerAndDataSectionsRoot {
  std::optional<ResearchConfig> research;
  std::optional<std::map<std::string, DataSourceAccessConfig, std::less<>>> data_sources;
  std::optional<StepUpConfig> step_up;
  std::optional<std::map<std::string, HistoryAccountConfig, std::less<>>> history_accounts;
  std::optional<HistoryConfig> history;

  // The definition is filed under the last part of this name, so `tests::Root` appears as `Root`
  // in the list expected below.
  static constexpr auto schema_record = qv_json_schema::closed_record("tests::Root", "");
  // The order of these fields decides the order in which definitions are filed, so moving one
  // changes the list that `SharedTypesAreFiledOnce` expects.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("research", &ManagerAndDataSectionsRoot::research),
      qv_json_schema::field("data-sources", &ManagerAndDataSectionsRoot::data_sources),
      qv_json_schema::field("step-up", &ManagerAndDataSectionsRoot::step_up),
      qv_json_schema::field("history-accounts", &ManagerAndDataSectionsRoot::history_accounts),
      qv_json_schema::field("history", &ManagerAndDataSectionsRoot::history)};
};

TEST(ManagerAndDataSectionsSchema, SharedTypesAreFiledOnce) {
  const Value definitions = definitions_of<ManagerAndDataSectionsRoot>();
  std::vector<std::string> names;
  for (const qv_json::Member& member : definitions.as_object())
    names.push_back(member.key);
  // Types are filed when first met, going down into a record before moving to its next field. That
  // is why `ByteCount`, used inside `ReadBudgetConfig`, stands before `EndpointProtocol`, which a
  // later key of `DataSourceAccessConfig` uses. A type filed a second time would add an entry and
  // break the comparison. `DataSourceAccessConfig` and `HistoryAccountConfig` are filed even
  // though the root holds them only as map values.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Root", "ResearchConfig", "ResearchService", "ThinkingLevel",
                       "DataSourceAccessConfig", "AgentAccess", "HumanAccess", "ReadBudgetConfig",
                       "ByteCount", "EndpointProtocol", "UpstreamTlsMode", "StepUpConfig",
                       "StepUpMethod", "HistoryAccountConfig", "HistoryPlatform", "ImapSecurity",
                       "HistoryConfig", "HistoryKeyStorage"}));
  // The service and its preference list share one definition.
  const Value& research = *definitions.find("ResearchConfig");
  EXPECT_TRUE(json_matches(property_of(research, "service-preference"), R"({
      "description": "Preferred order of chat services for research. Unset: `chatgpt`, `gemini`, `claude`, `grok`.",
      "type": ["array", "null"], "items": {"$ref": "#/definitions/ResearchService"}})"));
  // The text alternative sets no pattern, so the schema accepts any string as a byte count, even
  // one that matches none of the forms in the description.
  EXPECT_TRUE(definition_matches<qv_config_types::data_sources::ByteCount>(R"({
      "description": "A number of bytes: a bare integer, or digits followed by `B`, `KiB`, `MiB` or `GiB`, such as \"2MiB\".",
      "anyOf": [{"type": "integer", "format": "uint64", "minimum": 0},
                {"type": "string"}]})"));
  // Pins the declared order of the keys along with their names, so a key added to the record must
  // be added here at the same position.
  EXPECT_EQ(
      keys_of(*definitions.find("DataSourceAccessConfig")),
      (std::vector<std::string>{
          "agent-access", "allowed-providers", "allowed-accounts", "human-access", "masking",
          "read-budget", "path", "writable", "protocol", "upstream", "credential", "upstream-tls",
          "upstream-ca", "auth-header", "read-only", "allowed-operations", "allow-dynamic"}));
}

}  // namespace
