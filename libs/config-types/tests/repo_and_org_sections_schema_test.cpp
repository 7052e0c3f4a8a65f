// The generated shape of the top-level interface keys and of the [repo],
// [project-materializers], [breakage-reports], [org] and [spend] schemas:
// key order, closedness, defaults, the hand-written unions, and one
// definition per type when the root holds them all.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/breakage_reports.hpp"
#include "qv_config_types/org.hpp"
#include "qv_config_types/project_materializers.hpp"
#include "qv_config_types/repo.hpp"
#include "qv_config_types/spend.hpp"
#include "qv_config_types/ui.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::breakage_reports::BreakageReportsConfig;
using qv_config_types::org::OrgConfig;
using qv_config_types::org::OrgEscalation;
using qv_config_types::project_materializers::ProjectMaterializerEntry;
using qv_config_types::repo::RepoInit;
using qv_config_types::repo::RepoSection;
using qv_config_types::spend::SpendPolicyConfig;
using qv_config_types::ui::UiRoot;
using qv_json::Value;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json_matches;
using qv_json_schema::testing::keys_of;
using qv_json_schema::testing::property_of;

// Takes its schema by value, so the caller's definitions keep their text while the copy is edited.
// Only the outermost description goes; one nested in `items` or `anyOf` would still count in a
// comparison.
Value without_description(Value schema) {
  std::erase_if(schema.as_object(),
                [](const qv_json::Member& member) { return member.key == "description"; });
  return schema;
}

// Keeps a missing keyword apart from one that is present: `false` comes back as the text "false",
// and a schema such as the one in OrgEscalation as its whole JSON, so callers compare plain
// strings.
std::string additional_properties(const Value& definition) {
  const Value* additional = definition.find("additionalProperties");
  return additional != nullptr ? qv_json::to_compact(*additional) : "absent";
}

// The sections as the configuration root holds them, the interface keys
// flattened in after the section keys.
struct RepoAndOrgSectionsRoot {
  std::optional<RepoSection> repo;
  std::optional<OrgConfig> org;
  SpendPolicyConfig spend;
  std::optional<BreakageReportsConfig> breakage_reports;
  std::optional<std::map<std::string, ProjectMaterializerEntry, std::less<>>> project_materializers;
  UiRoot ui;

  // Declared closed, but the flattened UiRoot accepts undeclared keys and that wins: the order
  // test finds no additionalProperties on the finished root. The identity `tests::Root` is filed
  // under `Root`, the name the tests look up.
  static constexpr auto schema_record = qv_json_schema::closed_record("tests::Root", "");
  // Declaration order here becomes key order in the generated schema, so the flattened entry must
  // stay last for the interface keys to follow the sections.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("repo", &RepoAndOrgSectionsRoot::repo),
      qv_json_schema::field("org", &RepoAndOrgSectionsRoot::org),
      qv_json_schema::field("spend", &RepoAndOrgSectionsRoot::spend, "",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("breakage-reports", &RepoAndOrgSectionsRoot::breakage_reports),
      qv_json_schema::field("project-materializers",
                            &RepoAndOrgSectionsRoot::project_materializers),
      qv_json_schema::flattened(&RepoAndOrgSectionsRoot::ui)};
};

// Listed in generated order, since the order test appends this list to the section keys and
// compares exactly. The 21 names must also match the count that the validation tests assert for
// UiRoot.
const std::vector<std::string> kUiKeys = {
    "ui",
    "ui-default",
    "browser-automation",
    "browser-profile",
    "chatgpt-username",
    "codex-workspace",
    "remote-server",
    "tui-font-style",
    "tui-font",
    "log-level",
    "terminal-multiplexer",
    "editor",
    "service-base-url",
    "default-agents",
    "experimental-features",
    "default-split-mode",
    "editor-open-command",
    "editor-placement",
    "session-viewer",
    "agent-session-user",
    "user-config-location",
};

// Builds the schema of the whole root once and compares the filed type names with two lists: 13
// records whose closedness is checked and 16 others, 29 in all. A type reached from several
// sections must still appear once, and a new, renamed or dropped type shows up as a difference in
// the names.
TEST(RepoAndOrgSectionsSchema, OneDefinitionPerTypeAndWhichRecordsAreClosed) {
  const Value definitions = definitions_of<RepoAndOrgSectionsRoot>();
  // "absent": the record accepts undeclared keys; false: it refuses them.
  const std::map<std::string, std::string, std::less<>> records = {
      {"SessionViewer", "absent"},
      {"RepoSection", "absent"},
      {"RepoInit", "absent"},
      {"RepoLlmPolicyConfig", "false"},
      {"ProjectMaterializerEntry", "false"},
      {"BreakageReportsConfig", "false"},
      {"OrgConfig", "false"},
      {"OrgRole", "false"},
      {"OrgPerson", "false"},
      {"OrgSpendEnvelope", "false"},
      {"SpendPolicyConfig", "false"},
      {"DepartmentBudgetConfig", "false"},
      {"RoleBudgetConfig", "false"},
  };
  // UiRoot is flattened into the root and never filed; neither is the list
  // alternative of SupportedAgents.
  const std::vector<std::string> other_types = {"Ui",
                                                "Vcs",
                                                "DevEnv",
                                                "SupportedAgents",
                                                "MonthlyUsd",
                                                "OrgEscalation",
                                                "UnlimitedLiteral",
                                                "SubscriptionAccountingMode",
                                                "UnpricedModelPolicy",
                                                "ExperimentalFeature",
                                                "SplitMode",
                                                "AgentChoice",
                                                "ConfigAgentSoftwareBuild",
                                                "AgentSoftwareSpelling",
                                                "AcpLaunchCommand",
                                                "Root"};

  std::vector<std::string> expected = other_types;
  for (const auto& [name, closed] : records)
    expected.push_back(name);
  // Both sides are sorted, so the order in which types are filed is not tested. They stay vectors
  // rather than sets, so a name filed twice is still a mismatch.
  std::ranges::sort(expected);
  std::vector<std::string> names;
  for (const qv_json::Member& definition : definitions.as_object())
    names.push_back(definition.key);
  std::ranges::sort(names);
  EXPECT_EQ(names, expected);

  // Only the first list is checked here. OrgEscalation fits neither answer, as its
  // additionalProperties is a schema for lists of strings, and Root is checked in the order test.
  for (const auto& [name, closed] : records)
    EXPECT_EQ(additional_properties(*definitions.find(name)), closed) << name;
}

TEST(RepoAndOrgSectionsSchema, TheInterfaceKeysFollowTheSectionKeysInOrder) {
  const Value definitions = definitions_of<RepoAndOrgSectionsRoot>();
  const Value& root = *definitions.find("Root");
  // Five section keys and then 21 interface keys: `ui` stands at index 5 and the root has 26
  // properties.
  std::vector<std::string> expected = {"repo", "org", "spend", "breakage-reports",
                                       "project-materializers"};
  expected.insert(expected.end(), kUiKeys.begin(), kUiKeys.end());
  EXPECT_EQ(keys_of(root), expected);
  // None is required, and since the interface keys accept undeclared keys
  // the flattened root does too: unknown top-level keys pass.
  EXPECT_EQ(root.find("required"), nullptr);
  EXPECT_EQ(additional_properties(root), "absent");

  // How an optional field admits null depends on its type: one with its own definition becomes an
  // `anyOf` of the reference and null, while an inline array, boolean or string gets "null" added
  // to its `type`.
  EXPECT_TRUE(json_matches(property_of(root, "ui"), R"({
    "description": "The interface `qv` opens when run with no arguments: `tui` (the terminal interface) or `webui` (the web interface).",
    "anyOf": [{"$ref": "#/definitions/Ui"}, {"type": "null"}]})"));
  EXPECT_TRUE(
      json_matches(*definitions.find("Ui"), R"({"type": "string", "enum": ["tui", "webui"]})"));
  EXPECT_TRUE(
      json_matches(*property_of(root, "default-agents").find("type"), R"(["array", "null"])"));
  EXPECT_TRUE(json_matches(*property_of(root, "default-agents").find("items"),
                           R"({"$ref": "#/definitions/AgentChoice"})"));
  EXPECT_TRUE(json_matches(*property_of(root, "experimental-features").find("items"),
                           R"({"$ref": "#/definitions/ExperimentalFeature"})"));
  EXPECT_TRUE(json_matches(*property_of(root, "browser-automation").find("type"),
                           R"(["boolean", "null"])"));
  EXPECT_TRUE(
      json_matches(*property_of(root, "editor-placement").find("type"), R"(["string", "null"])"));
  EXPECT_TRUE(json_matches(*property_of(root, "session-viewer").find("anyOf"),
                           R"([{"$ref": "#/definitions/SessionViewer"}, {"type": "null"}])"));
  EXPECT_EQ(keys_of(*definitions.find("SessionViewer")),
            (std::vector<std::string>{"click-to-open", "file-open-split-mode", "view-switcher"}));
  // No key of the interface carries a default.
  for (const std::string& key : kUiKeys)
    EXPECT_EQ(property_of(root, key).find("default"), nullptr) << key;
}

// `init` is not nullable: leaving it out stands for a full object of defaults, null for the unset
// choices and false for the switches, which is why each of its five keys must appear in the
// expected default.
TEST(RepoAndOrgSectionsSchema, RepoInitDefaultsNameEveryKey) {
  const Value definitions = definitions_of<RepoSection>();
  const Value& repo = *definitions.find("RepoSection");
  EXPECT_EQ(keys_of(repo), (std::vector<std::string>{"supported-agents", "init", "llm-policy"}));
  EXPECT_EQ(repo.find("description"), nullptr);
  // The reference is wrapped in `allOf` because drafts of JSON Schema that use `definitions`
  // ignore keywords beside a bare `$ref`, which would lose the description and the default.
  EXPECT_TRUE(json_matches(property_of(repo, "init"), R"({
    "description": "Settings for initialising the repository.",
    "default": {"vcs": null, "devenv": null, "devcontainer": false, "direnv": false,
                "task-runner": null},
    "allOf": [{"$ref": "#/definitions/RepoInit"}]})"));
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<RepoInit>());

  // The two alternatives are a string and an object, so no value can satisfy both and `oneOf`
  // cannot fail by matching twice. The object is closed and requires `list`, so `{}` and `{"list":
  // ["a"], "except": ["b"]}` match neither.
  EXPECT_TRUE(json_matches(*definitions.find("SupportedAgents"), R"({"oneOf": [
    {"type": "string", "enum": ["all"]},
    {"type": "object", "required": ["list"],
     "properties": {"list": {"description": "The names of the agents.", "type": "array",
                             "items": {"type": "string"}}},
     "additionalProperties": false}]})"));
  EXPECT_TRUE(json_matches(*definitions.find("DevEnv"), R"({"type": "string",
    "enum": ["nix", "spack", "bazel", "custom", "no"]})"));
  EXPECT_TRUE(json_matches(*definitions.find("Vcs"), R"({"type": "string",
    "enum": ["git", "hg", "fossil", "bzr"]})"));
  EXPECT_EQ(keys_of(*definitions.find("RepoLlmPolicyConfig")),
            (std::vector<std::string>{"classification", "organization", "tags", "allowed-providers",
                                      "allowed-accounts"}));
}

TEST(RepoAndOrgSectionsSchema, MaterializerEntryRequiresItsProgramAndProtocol) {
  const Value definitions = definitions_of<ProjectMaterializerEntry>();
  const Value& entry = *definitions.find("ProjectMaterializerEntry");
  // Only the fields with no default are required; `config` and `required-capabilities` carry null
  // and `[]` and may be omitted.
  EXPECT_TRUE(json_matches(*entry.find("required"), R"(["argv", "protocol-version"])"));
  // The schema bounds the kind of number, not the versions supported: 0 and 2 pass, -1 breaks the
  // minimum and 1.5 is no integer.
  EXPECT_TRUE(json_matches(property_of(entry, "protocol-version"), R"({
    "description": "The version of the materializer protocol the executable implements; `1` is the only one so far.",
    "type": "integer", "format": "uint32", "minimum": 0})"));
  const Value& config = property_of(entry, "config");
  EXPECT_TRUE(json_matches(*config.find("default"), "null"));
  EXPECT_TRUE(json_matches(*config.find("type"), R"(["object", "null"])"));
  // Inside `config` anything goes, since `additionalProperties` is the schema `true` and the
  // entry's own closedness does not reach down into nested tables.
  EXPECT_TRUE(json_matches(*config.find("additionalProperties"), "true"));
  EXPECT_TRUE(json_matches(*property_of(entry, "required-capabilities").find("default"), "[]"));
  EXPECT_TRUE(qv_json_schema::testing::defaults_round_trip<ProjectMaterializerEntry>());
}

TEST(RepoAndOrgSectionsSchema, OrgUnionsAndTheFlattenedEscalationMap) {
  const Value definitions = definitions_of<OrgConfig>();
  const Value& org = *definitions.find("OrgConfig");
  EXPECT_EQ(keys_of(org), (std::vector<std::string>{"name", "constraints-spec", "roles", "people",
                                                    "escalation", "spend"}));
  // "roles" and "people" may be omitted but are never null.
  EXPECT_EQ(org.find("required"), nullptr);
  EXPECT_TRUE(json_matches(*property_of(org, "roles").find("type"), R"("array")"));
  EXPECT_TRUE(json_matches(*definitions.find("OrgRole")->find("required"), R"(["id"])"));
  EXPECT_TRUE(json_matches(*definitions.find("OrgPerson")->find("required"), R"(["id"])"));

  const Value& escalation = *definitions.find("OrgEscalation");
  EXPECT_EQ(escalation.find("required"), nullptr);
  // `default` is the sole declared key; every other key is a category and falls to this schema. In
  // `{"default": ["founder"], "security": []}` the first is checked as a property and the second
  // here, an empty list being enough.
  EXPECT_TRUE(json_matches(*escalation.find("additionalProperties"),
                           R"({"type": "array", "items": {"type": "string"}})"));
  EXPECT_EQ(keys_of(escalation), std::vector<std::string>{"default"});

  // 500 fits the number and "unlimited" the literal, while "500" is text other than the literal
  // and fits neither. No minimum is set on the amount, so the schema itself does not rule out a
  // negative cap.
  EXPECT_TRUE(json_matches(*definitions.find("MonthlyUsd"), R"({
    "description": "A monthly spend envelope: the literal \"unlimited\", or a fixed amount in US dollars.",
    "anyOf": [
      {"description": "A fixed monthly cap in US dollars.", "type": "number", "format": "double"},
      {"description": "The literal \"unlimited\": no cap.",
       "allOf": [{"$ref": "#/definitions/UnlimitedLiteral"}]}]})"));
  EXPECT_EQ(definitions.find("UnlimitedLiteral")->find("oneOf")->as_array().size(), 1u);
  // The reference carries no null alternative, unlike the role's `budget` checked next, so an
  // envelope cannot be present with a null amount.
  EXPECT_TRUE(json_matches(*definitions.find("OrgSpendEnvelope")->find("properties"), R"({
    "monthly-usd": {"description": "The monthly envelope in US dollars: a number, or the string \"unlimited\".",
                    "allOf": [{"$ref": "#/definitions/MonthlyUsd"}]}})"));
  EXPECT_TRUE(json_matches(*property_of(*definitions.find("OrgRole"), "budget").find("anyOf"),
                           R"([{"$ref": "#/definitions/RoleBudgetConfig"}, {"type": "null"}])"));
}

// The twelve are five dollar caps, five token caps and two percentages. The section must list them
// first and then add its own four, sixteen keys in all, whereas department and role budgets must
// list the twelve and nothing more. A window key added to one record has to go into all three at
// the same position.
TEST(RepoAndOrgSectionsSchema, BudgetRecordsShareTheTwelveWindowKeys) {
  const Value definitions = definitions_of<RepoAndOrgSectionsRoot>();
  const std::vector<std::string> window_keys = {
      "daily_usd",           "weekly_usd",        "monthly_usd",       "per_campaign_usd",
      "per_branch_usd",      "daily_tokens",      "weekly_tokens",     "monthly_tokens",
      "per_campaign_tokens", "per_branch_tokens", "soft_warn_percent", "hard_limit_percent"};
  std::vector<std::string> section_keys = window_keys;
  section_keys.insert(section_keys.end(),
                      {"subscription_accounting", "subscription_window_max_percent",
                       "unpriced_model_policy", "departments"});
  const Value& section = *definitions.find("SpendPolicyConfig");
  EXPECT_EQ(keys_of(section), section_keys);
  for (const char* budget : {"DepartmentBudgetConfig", "RoleBudgetConfig"}) {
    const Value& record = *definitions.find(budget);
    EXPECT_EQ(keys_of(record), window_keys) << budget;
    // Same kinds and bounds as the section's; only the texts differ.
    for (const std::string& key : window_keys) {
      // json_matches takes its expectation as text, so the section's property is written out as
      // compact JSON first. Removing the description on both sides leaves type, format and minimum
      // to compare: for `per_branch_tokens`, a nullable uint64 of at least 0.
      EXPECT_TRUE(json_matches(without_description(property_of(record, key)),
                               qv_json::to_compact(without_description(property_of(section, key)))))
          << budget << " " << key;
    }
  }
  // The loop only proves that the records agree with one another; these fixed texts pin down what
  // they agree on.
  EXPECT_TRUE(json_matches(property_of(section, "per_branch_tokens"), R"({
    "description": "Token cap per branch.", "type": ["integer", "null"], "format": "uint64",
    "minimum": 0})"));
  EXPECT_TRUE(
      json_matches(*property_of(section, "hard_limit_percent").find("format"), R"("uint8")"));
  EXPECT_TRUE(
      json_matches(*property_of(section, "daily_usd").find("type"), R"(["number", "null"])"));
  // Not optional, so the type is `object` without null. Department names are free, and each value
  // is held to the closed twelve-key record, which has no `departments` of its own and so cannot
  // nest.
  EXPECT_TRUE(json_matches(property_of(section, "departments"), R"({
    "description": "Budgets per department, keyed by team slug, written `[spend.departments.<dept>]`.",
    "type": "object", "additionalProperties": {"$ref": "#/definitions/DepartmentBudgetConfig"}})"));
  EXPECT_EQ(section.find("required"), nullptr);
}

}  // namespace
