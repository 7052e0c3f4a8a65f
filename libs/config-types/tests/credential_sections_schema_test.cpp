// The generated shape of the [credentials], [llm-providers.<id>],
// [[llm-provider]] and [llm-proxy] schemas, compared as JSON: key order,
// closedness, the defaults the schema carries, the quoted key lines, and one
// definition per type.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qv_config_types/account_limits.hpp"
#include "qv_config_types/account_policy.hpp"
#include "qv_config_types/credential_storage.hpp"
#include "qv_config_types/custom_llm_providers.hpp"
#include "qv_config_types/llm_policy.hpp"
#include "qv_config_types/llm_provider.hpp"
#include "qv_config_types/llm_proxy.hpp"
#include "qv_config_types/policy_floor.hpp"
#include "qv_json/read.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using namespace qv_config_types::account_limits;
using qv_config_types::account_policy::AccountRepoPolicy;
using namespace qv_config_types::credential_storage;
using qv_config_types::custom_llm_providers::CustomLlmProviderConfig;
using namespace qv_config_types::llm_policy;
using qv_config_types::llm_provider::LlmProviderPreset;
using qv_config_types::llm_proxy::LlmProxyConfig;
using qv_json::Value;
using qv_json_schema::testing::definition_matches;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json_matches;
using qv_json_schema::testing::keys_of;
using qv_json_schema::testing::property_of;

// The sections as the configuration root places them.
struct CredentialSectionsRoot {
  // The two optional sections tell an absent table from an empty one. The two after them have no
  // such state, and are marked as defaulted below so that they may be left out.
  std::optional<CredentialsConfig> credentials;
  std::optional<std::map<std::string, CustomLlmProviderConfig, std::less<>>> llm_providers;
  std::vector<LlmProviderPreset> llm_provider;
  LlmProxyConfig llm_proxy;

  // The last part of this name becomes the definition name `Root`, which the list of expected
  // definitions in the first test includes.
  static constexpr auto schema_record = qv_json_schema::closed_record("tests::Root", "");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("credentials", &CredentialSectionsRoot::credentials),
                 qv_json_schema::field("llm-providers", &CredentialSectionsRoot::llm_providers),
                 qv_json_schema::field("llm-provider", &CredentialSectionsRoot::llm_provider, "",
                                       qv_json_schema::Presence::defaulted),
                 qv_json_schema::field("llm-proxy", &CredentialSectionsRoot::llm_proxy, "",
                                       qv_json_schema::Presence::defaulted)};
};

// The schema the key refers to: the definition name behind its "$ref",
// whether bare, in "allOf", in the optional "anyOf", or as the entry type of
// a table; empty for a key written in place.
std::string referred_name(const Value& schema) {
  // Unwraps one layer and recurses into the first element only, so an optional key, whose list is
  // a reference followed by the null type, gives the name behind the reference.
  for (std::string_view wrapper : {"allOf", "anyOf"}) {
    if (const Value* list = schema.find(wrapper))
      return referred_name(list->as_array().front());
  }
  // A closed record has the value false here, which must not be taken for an entry schema.
  // `account-policy` is a real table, and leads to `AccountRepoPolicy`.
  if (const Value* entries = schema.find("additionalProperties"); entries && entries->is_object())
    return referred_name(*entries);
  // The prefix is cut by its length: "#/definitions/FlagText" gives "FlagText".
  const Value* ref = schema.find("$ref");
  return ref != nullptr ? ref->as_string().substr(std::string("#/definitions/").size()) : "";
}

// Splits the keys of `[credentials]` into those that refer to a named type and those written in
// place, then checks the names of all definitions reachable from the root.
TEST(CredentialSectionsSchema, TwelveCredentialsKeysReferToOneDefinitionEach) {
  const Value definitions = definitions_of<CredentialSectionsRoot>();
  // This reference points into `definitions`, which is therefore kept in a local for the whole
  // test.
  const Value& credentials = *definitions.find("CredentialsConfig");
  // With no "required" list at all, each key of the section may be left out.
  EXPECT_EQ(credentials.find("required"), nullptr);
  EXPECT_EQ(*credentials.find("additionalProperties"), Value(false));
  std::vector<std::string> referred;
  std::vector<std::string> in_place;
  for (const qv_json::Member& key : credentials.find("properties")->as_object()) {
    // A key with a reference adds the name of its type to one list, and a key without one adds its
    // own name to the other. The 18 keys split into 12 and 6.
    const std::string name = referred_name(key.value);
    (name.empty() ? in_place : referred).push_back(name.empty() ? key.key : name);
  }
  // Vectors compare in order, so a moved key fails here even when the set of keys is unchanged.
  EXPECT_EQ(keys_of(credentials),
            (std::vector<std::string>{
                "storage", "plaintext-acknowledged", "broker-isolation", "native-projection",
                "routing", "account-policy", "switching", "interventions", "selection",
                "account-limits", "usage-refresh", "storage-path", "default-accounts",
                "auto-verify", "crypto", "selection-strategy", "proxy-auto-switch", "minting"}));
  EXPECT_EQ(
      referred,
      (std::vector<std::string>{
          "CredentialStorageMode", "CredentialRoutingConfig", "AccountRepoPolicy",
          "CredentialSwitchingConfig", "CredentialInterventionsConfig", "CredentialSelectionConfig",
          "AccountLimitsConfig", "UsageRefreshAliasConfig", "CredentialAutoVerifyConfig",
          "CredentialCryptoConfig", "SelectionStrategy", "CredentialMintingConfig"}));
  // `default-accounts` is a table as well, but its entries refer to no named type, so it counts as
  // written in place.
  EXPECT_EQ(in_place, (std::vector<std::string>{"plaintext-acknowledged", "broker-isolation",
                                                "native-projection", "storage-path",
                                                "default-accounts", "proxy-auto-switch"}));

  // Every named type once, under its own name: no numbered second copy.
  std::vector<std::string> names;
  for (const qv_json::Member& definition : definitions.as_object())
    names.push_back(definition.key);
  // Sorting both lists leaves the order of the definitions out of the comparison, while an extra,
  // missing or repeated name still fails.
  std::ranges::sort(names);
  // A named type that becomes reachable from any of the four sections must be added here.
  std::vector<std::string> expected = {"AccountLimitsCollectorKind",
                                       "AccountLimitsConfig",
                                       "AccountRepoPolicy",
                                       "CloakingMode",
                                       "ConfigDurationValue",
                                       "ConfigFlag",
                                       "ConfigNumberValue",
                                       "CredentialAutoVerifyConfig",
                                       "CredentialCryptoConfig",
                                       "CredentialInterventionsConfig",
                                       "CredentialMintingConfig",
                                       "CredentialRoutingConfig",
                                       "CredentialRoutingRule",
                                       "CredentialSelectionConfig",
                                       "CredentialStorageMode",
                                       "CredentialSwitchingConfig",
                                       "CredentialsConfig",
                                       "CustomLlmProviderApi",
                                       "CustomLlmProviderConfig",
                                       "DefaultUnmatchedPolicy",
                                       "DeviceClass",
                                       "FallbackExerciseConfig",
                                       "FlagText",
                                       "LlmProviderPreset",
                                       "LlmProxyConfig",
                                       "ProbeConfig",
                                       "Root",
                                       "RoutingMatchValue",
                                       "RoutingRuleMatch",
                                       "SelectionStrategy",
                                       "SubstitutionPolicy",
                                       "UnservedAgents",
                                       "UsageRefreshAliasConfig",
                                       "WaitOutThreshold"};
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
}

// The storage modes are listed in the one order the policy floor climbs.
TEST(CredentialSectionsSchema, StorageModesAreListedInTheLadderOrder) {
  // The generated schema and the ladder are derived separately from the mode enum, so this
  // comparison fails if their orders part.
  const Value definitions = definitions_of<CredentialsConfig>();
  // The views borrow their characters from `definitions`, which must outlive them.
  std::vector<std::string_view> listed;
  // Each mode is expected as a "oneOf" branch of its own with a single spelling. Only the first
  // spelling of a branch is read, so modes gathered into one branch would come out short and fail
  // below.
  for (const Value& value : definitions.find("CredentialStorageMode")->find("oneOf")->as_array())
    listed.push_back(value.find("enum")->as_array().front().as_string());
  const auto ladder = qv_config_types::policy_floor::ladder(
      qv_config_types::policy_floor::SecurityCriticalKey::CredentialsStorage);
  // The span is copied into a vector because std::span has no equality operator.
  EXPECT_EQ(listed, std::vector<std::string_view>(ladder.begin(), ladder.end()));
}

// Runs the same three checks over each listed table: its exact text, its closedness, and the
// absence of required keys.
TEST(CredentialSectionsSchema, SmallTablesAreClosedWithTheirOwnTexts) {
  const Value definitions = definitions_of<CredentialsConfig>();
  // A further small table is covered by adding its definition name and text here.
  const std::pair<std::string_view, std::string_view> tables[] = {
      {"CredentialCryptoConfig",
       "`[credentials.crypto]`. Each key falls back to its default when unset."},
      {"CredentialMintingConfig", "`[credentials.minting]`."},
      {"CredentialAutoVerifyConfig", "`[credentials.auto-verify]`."},
  };
  for (const auto& [name, text] : tables) {
    const Value& table = *definitions.find(name);
    EXPECT_EQ(table.find("description")->as_string(), text);
    EXPECT_EQ(*table.find("additionalProperties"), Value(false)) << name;
    EXPECT_EQ(table.find("required"), nullptr) << name;
  }
  // Spelled out in order, so a renamed or moved key shows up as well.
  EXPECT_EQ(
      keys_of(*definitions.find("CredentialCryptoConfig")),
      (std::vector<std::string>{"memory-kib", "iterations", "parallelism", "cache-ttl-secs"}));
}

// The policy floor names [credentials] keys by path: each must be a key the
// schema declares, or the floor would guard nothing. A "*" segment is any
// entry of a table.
TEST(CredentialSectionsSchema, SecurityCriticalCredentialsKeysAreDeclared) {
  using namespace qv_config_types::policy_floor;
  // Generated from the section type alone, without the test root, since each path walked below
  // starts at `CredentialsConfig`.
  const Value definitions = definitions_of<CredentialsConfig>();
  // Follows references until a path segment can be applied: to a record, which has "properties",
  // or to a table, which has "additionalProperties" alone. A schema with nothing left to follow is
  // returned as it is, and a reference to an unknown definition gives null.
  auto resolve = [&](const Value* schema) {
    while (schema != nullptr && schema->find("properties") == nullptr) {
      const std::string name = referred_name(*schema);
      // The table check must come before the reference is followed, because referred_name also
      // looks through "additionalProperties". Without it `account-policy` would jump straight to
      // `AccountRepoPolicy`, a closed record, and the `*` segment would find no entry schema
      // there.
      if (schema->find("additionalProperties") != nullptr || name.empty())
        return schema;
      schema = definitions.find(name);
    }
    return schema;
  };
  // Counts the paths walked, so that the test cannot pass by skipping them all.
  int checked = 0;
  for (SecurityCriticalKey key : all_security_critical_keys()) {
    std::string_view path = dotted(key);
    // Paths of other sections have no definition in this schema and are left out.
    if (!path.starts_with("credentials."))
      continue;
    ++checked;
    const Value* schema = definitions.find("CredentialsConfig");
    // Takes one segment per turn: `credentials.account-policy.*.allowed-tags` is walked as
    // `account-policy`, `*` and `allowed-tags`. A schema that turns null ends the walk early and
    // fails the check after the loop.
    for (std::string_view rest = path.substr(std::string_view("credentials.").size());
         schema != nullptr;) {
      // On the last segment `dot` is npos, and substr then takes all that is left.
      const std::size_t dot = rest.find('.');
      const std::string_view segment = rest.substr(0, dot);
      // Resolving happens at the start of a turn, so the schema reached by the last segment is
      // checked as found, without following its reference.
      schema = resolve(schema);
      if (segment == "*") {
        // A closed record has false here instead of an entry schema, so a `*` applied to one
        // counts as undeclared.
        const Value* entries = schema->find("additionalProperties");
        schema = entries != nullptr && entries->is_object() ? entries : nullptr;
      } else {
        // A segment that names no declared property gives null, which is how a renamed or
        // misspelled key is caught.
        const Value* properties = schema->find("properties");
        schema = properties != nullptr ? properties->find(segment) : nullptr;
      }
      // Must leave before the next step: npos + 1 wraps to 0, so nothing would be removed and the
      // same segment would be looked up again one level deeper.
      if (dot == std::string_view::npos)
        break;
      rest.remove_prefix(dot + 1);
    }
    // The path is printed on failure, as the loop covers many keys.
    EXPECT_NE(schema, nullptr) << path;
  }
  // Made up of 3 keys directly in the section, 5 under `account-policy`, 7 under `account-limits`
  // and 2 under `interventions`. A critical key added to or removed from this section must change
  // the number.
  EXPECT_EQ(checked, 17);
}

// The expected text has no "additionalProperties", which is what makes the preset open. "required"
// is sorted, with `base-url` before `name`, while the properties start with `name`. `api-style`
// has a default and is therefore not required.
TEST(CredentialSectionsSchema, PresetIsOpenWithItsRequiredKeysSortedAndItsStyleDefaulted) {
  EXPECT_TRUE(definition_matches<LlmProviderPreset>(R"({
    "description": "Pre-configured LLM provider settings for agent execution.\n\nPresets can define base URL, API key source, and optional model defaults. These are stored in the configuration file as `[[llm-provider]]` blocks.",
    "type": "object",
    "required": ["base-url", "name"],
    "properties": {
      "name": {"description": "Preset name for reference in UI and configuration: the name by which the terminal UI's Advanced Launch Options dialog selects the preset.", "type": "string"},
      "base-url": {"description": "LLM API base URL, for example \"https://openrouter.ai/api/v1\" for a hosted gateway, \"http://localhost:11434/v1\" for a local server, or \"https://api.anthropic.com\" for the hosted Anthropic API.", "type": "string"},
      "api-key-file": {"description": "Path to a file containing the API key (recommended); \"~\" is expanded. The file holds only the key, optionally followed by white space, and should have restricted permissions (`chmod 600`).", "type": ["string", "null"]},
      "api-key-env": {"description": "Name of the environment variable that holds the API key, read at run time (such as \"OPENROUTER_API_KEY\"): the alternative to `api-key-file`.", "type": ["string", "null"]},
      "api-key": {"description": "The API key itself. Not recommended: `api-key-file` keeps the secret out of configuration files that might be committed to version control.", "type": ["string", "null"]},
      "api-style": {"description": "API style: the API format and protocol used to talk to the provider, \"openai\" or \"anthropic\".", "default": "openai", "type": "string"},
      "model": {"description": "Optional default model for this preset (such as \"claude-3-opus-20240229\"): selected by default when the preset is used, and overridable per task.", "type": ["string", "null"]}}})"));
}

// `api` has a text of its own beside the reference, so the reference sits in "allOf": in older
// JSON Schema drafts, keywords next to a bare "$ref" are ignored.
TEST(CredentialSectionsSchema, CustomProviderIsClosedAndNamesItsProtocolByReference) {
  EXPECT_TRUE(definition_matches<CustomLlmProviderConfig>(R"({
    "description": "`[llm-providers.<id>]`.",
    "type": "object",
    "required": ["api", "base-url"],
    "properties": {
      "base-url": {"description": "The LLM API's base URL: an `http://` or `https://` URL without credentials, query or fragment.", "type": "string"},
      "api": {"description": "The protocol it speaks.", "allOf": [{"$ref": "#/definitions/CustomLlmProviderApi"}]}},
    "additionalProperties": false})"));
  // The record above shows only the reference, so the protocol type is compared separately, each
  // spelling with its own text.
  EXPECT_TRUE(json_matches(*definitions_of<CustomLlmProviderConfig>().find("CustomLlmProviderApi"),
                           R"({
    "description": "The wire protocol a custom provider speaks.",
    "oneOf": [
      {"description": "The OpenAI chat-completions / responses API.", "type": "string", "enum": ["openai-compatible"]},
      {"description": "The Anthropic messages API.", "type": "string", "enum": ["anthropic-compatible"]}]})"));
}

// The three defaulted keys have the plain schema of their type: no null, no
// "default", not required.
TEST(CredentialSectionsSchema, ProxyDefaultedKeysAreNeitherNullableNorRequired) {
  // Copies the definition, because the object returned by definitions_of is a temporary that ends
  // with this statement.
  const Value proxy = *definitions_of<LlmProxyConfig>().find("LlmProxyConfig");
  EXPECT_EQ(proxy.find("required"), nullptr);
  EXPECT_EQ(*proxy.find("additionalProperties"), Value(false));
  // Takes its argument by value, so the erase works on a copy. Only the outermost description is
  // dropped, which keeps these checks to the shape and leaves the wording free to change.
  auto without_text = [](Value schema) {
    std::erase_if(schema.as_object(),
                  [](const qv_json::Member& m) { return m.key == "description"; });
    return schema;
  };
  EXPECT_TRUE(
      json_matches(without_text(property_of(proxy, "allow-plain-http")), R"({"type": "boolean"})"));
  EXPECT_TRUE(json_matches(without_text(property_of(proxy, "direct-agents")),
                           R"({"type": "array", "items": {"type": "string"}})"));
  // Even without its text the key keeps the "allOf" wrapper, so the bare "$ref" form would not
  // match.
  EXPECT_TRUE(json_matches(without_text(property_of(proxy, "unserved-agents")),
                           R"({"allOf": [{"$ref": "#/definitions/UnservedAgents"}]})"));
  // The contrast to the three keys above: an optional string, which does admit null.
  EXPECT_TRUE(
      json_matches(without_text(property_of(proxy, "url")), R"({"type": ["string", "null"]})"));
}

TEST(CredentialSectionsSchema, RuleMatchCarriesAnEmptyDefaultBesideItsReference) {
  const Value definitions = definitions_of<CredentialRoutingConfig>();
  const Value& rule = *definitions.find("CredentialRoutingRule");
  // `match` is missing from this list because an absent one reads as the empty default, checked
  // next.
  EXPECT_TRUE(json_matches(*rule.find("required"), R"(["name"])"));
  // The default is an empty object, not null: a rule without `match` still has a predicate, only
  // with none of its keys set.
  EXPECT_TRUE(json_matches(property_of(rule, "match"), R"({
    "description": "The predicate (`match = { ... }`).", "default": {},
    "allOf": [{"$ref": "#/definitions/RoutingRuleMatch"}]})"));
  // Unlike `match`, this key carries no "default" keyword; its default is stated in the text
  // alone.
  EXPECT_TRUE(json_matches(property_of(*definitions.find("CredentialRoutingConfig"), "rules"), R"({
    "description": "Routing rules, evaluated in declaration order. Default: none.",
    "type": "array", "items": {"$ref": "#/definitions/CredentialRoutingRule"}})"));

  // Seven optional keys of the one match value.
  const Value& match = *definitions.find("RoutingRuleMatch");
  // Gathered in property order for the comparison after the loop.
  std::vector<std::string> keys;
  for (const qv_json::Member& key : match.find("properties")->as_object()) {
    keys.push_back(key.key);
    // An optional key whose type is a reference becomes nullable through an "anyOf" with the null
    // type. All keys must share the one reference, so none may have a copy of the union written in
    // place.
    EXPECT_TRUE(json_matches(*key.value.find("anyOf"),
                             R"([{"$ref": "#/definitions/RoutingMatchValue"}, {"type": "null"}])"))
        << key.key;
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"repo-id", "remote-glob", "remote-regex", "organization",
                                      "path-glob", "classification", "tags"}));
  // The description is written over two lines in the source, broken after "such"; the generated
  // text must have a single space there.
  EXPECT_TRUE(json_matches(*definitions.find("RoutingMatchValue"), R"({
    "description": "A routing-rule match field: one value, or a list any element of which may match, such as `classification = [\"personal\", \"open-source\"]`.",
    "anyOf": [{"description": "A single value.", "type": "string"},
              {"description": "Any of several values.", "type": "array", "items": {"type": "string"}}]})"));
}

// The schema's only regular expression, with its backslashes as written.
TEST(CredentialSectionsSchema, WaitOutThresholdIsMinutesOrADurationPattern) {
  // The pattern takes bare digits, or hours, minutes and seconds in that order with parts left
  // out: "1h30m" fits and "30m1h" does not. The expected text is JSON within a raw string, so each
  // doubled backslash stands for one in the pattern.
  EXPECT_TRUE(definition_matches<WaitOutThreshold>(R"({
    "description": "Integer minutes, or a duration string such as \"15m\", \"1h30m\" or \"90s\".",
    "anyOf": [{"type": "integer", "minimum": 0.0},
              {"type": "string", "pattern": "^\\s*([0-9]+|([0-9]+h)?([0-9]+m)?([0-9]+s)?)\\s*$"}]})"));
  // A copy for the same reason as elsewhere: the definitions are a temporary.
  const Value switching =
      *definitions_of<CredentialSwitchingConfig>().find("CredentialSwitchingConfig");
  // Both keys must refer to the shared threshold type and admit null, so that a change to its
  // pattern reaches both.
  for (std::string_view key : {"wait-out-session-limit-up-to", "auth-failure-persists-for"}) {
    EXPECT_TRUE(json_matches(*property_of(switching, key).find("anyOf"),
                             R"([{"$ref": "#/definitions/WaitOutThreshold"}, {"type": "null"}])"))
        << key;
  }
}

// A union value reads as the first shape that takes it, and writes back the
// shape it holds.
TEST(CredentialSectionsSchema, UnionValuesReadTheirFirstMatchingShape) {
  // One match value is a string and the other a list, so a single read covers both alternatives.
  const auto rule = qv_json::read_text<CredentialRoutingRule>(
      R"({"name": "r", "match": {"repo-id": "a", "tags": ["x", "y"]}})");
  // An ASSERT, since the lines below dereference the result and must not run on a failed read.
  ASSERT_TRUE(rule.has_value()) << rule.error().to_string();
  // Index 0 is the string alternative of the variant.
  EXPECT_EQ(rule->match.repo_id->value.index(), 0u);
  // Comparing against a whole variant checks the alternative held as well as its contents.
  EXPECT_EQ(
      rule->match.tags->value,
      (std::variant<std::string, std::vector<std::string>>(std::vector<std::string>{"x", "y"})));
  // Each value is written back bare, as a string or a list, and the five match keys that were not
  // set do not appear as null.
  EXPECT_TRUE(json_matches(qv_json_schema::to_json(*rule),
                           R"({"name": "r", "match": {"repo-id": "a", "tags": ["x", "y"]}})"));

  // The same idea for a threshold: one key is given as a number, the other as text.
  const auto switching = qv_json::read_text<CredentialSwitchingConfig>(
      R"({"wait-out-session-limit-up-to": 15, "auth-failure-persists-for": "3m"})");
  ASSERT_TRUE(switching.has_value()) << switching.error().to_string();
  // The number is held as it was read, in minutes.
  EXPECT_EQ(std::get<std::uint64_t>(switching->wait_out_session_limit_up_to->value), 15u);
  // The text stays text: reading does not turn "3m" into a number of minutes.
  EXPECT_EQ(std::get<std::string>(switching->auth_failure_persists_for->value), "3m");

  // A list holding a number fits neither alternative: it is not a string, and its element is not
  // one either.
  const auto refused =
      qv_json::read_text<CredentialRoutingRule>(R"({"name": "r", "match": {"tags": [1]}})");
  ASSERT_FALSE(refused.has_value());
  // The message names the union type and not the element that failed, and is compared word for
  // word.
  EXPECT_EQ(refused.error().message(),
            "data did not match any variant of untagged enum RoutingMatchValue");
}

// Compares the schemas of the shared flag, duration and number values, as reached from the account
// limits section.
TEST(CredentialSectionsSchema, SharedValuesAreUnionsOfDescribedShapes) {
  const Value definitions = definitions_of<AccountLimitsConfig>();
  // Two texts are in play for the second shape: the one beside the reference belongs to the flag,
  // while `FlagText` keeps its own in its definition.
  EXPECT_TRUE(json_matches(*definitions.find("ConfigFlag"), R"({
    "description": "A boolean as TOML writes it, or as the string the `qv config` command writes.",
    "anyOf": [{"description": "The booleans true and false.", "type": "boolean"},
              {"description": "The strings \"true\" / \"false\".",
               "allOf": [{"$ref": "#/definitions/FlagText"}]}]})"));
  // Each spelling is a branch of its own because each carries a description.
  EXPECT_TRUE(json_matches(*definitions.find("FlagText"), R"({
    "description": "The two text spellings of a flag.",
    "oneOf": [{"description": "The text spelling of true.", "type": "string", "enum": ["true"]},
              {"description": "The text spelling of false.", "type": "string", "enum": ["false"]}]})"));
  // The format and the minimum of 0 come with the unsigned integer type; the union adds only the
  // texts.
  EXPECT_TRUE(json_matches(*definitions.find("ConfigDurationValue"), R"({
    "description": "An interval, as whole seconds or in the configuration duration syntax.",
    "anyOf": [{"description": "Whole seconds.", "type": "integer", "format": "uint64", "minimum": 0.0},
              {"description": "`45s`, `30m`, `2h`, `1d`, or a bare number of seconds.", "type": "string"}]})"));
  // The blank line between the two paragraphs of the source text must survive, while the line
  // breaks inside a paragraph become spaces.
  EXPECT_TRUE(json_matches(*definitions.find("ConfigNumberValue"), R"({
    "description": "A number as TOML writes it, or as the string the `qv config` command writes.\n\nTwo values compare by the bit pattern of their float, so every value equals itself, a NaN included, and equality is a full equivalence relation.",
    "anyOf": [{"description": "A TOML integer or float.", "type": "number", "format": "double"},
              {"description": "A decimal number as text, for example \"0.2\".", "type": "string"}]})"));
  // An optional list is made nullable in its "type", since the list is written in place; compare
  // the "anyOf" used where an optional key is a reference.
  EXPECT_TRUE(json_matches(property_of(*definitions.find("AccountLimitsConfig"), "collectors"), R"({
    "description": "The collector classes this device may run, cheapest first. Default: unset.\n\nKey: `credentials.account-limits.collectors`",
    "type": ["array", "null"], "items": {"$ref": "#/definitions/AccountLimitsCollectorKind"}})"));
}

TEST(CredentialSectionsSchema, NumberValuesCompareByTheirBitPattern) {
  // The outer braces build the struct and the inner ones its variant, here with the float
  // alternative.
  auto number = [](double value) { return ConfigNumberValue{{value}}; };
  auto text = [](std::string value) { return ConfigNumberValue{{std::move(value)}}; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // `==` on two NaN doubles is false, so this passes only through the comparison of bits.
  EXPECT_EQ(number(nan), number(nan));
  EXPECT_EQ(number(0.2), number(0.2));
  // The two zeros are equal as doubles and differ in the sign bit alone.
  EXPECT_NE(number(0.0), number(-0.0));
  // A float and a text are different alternatives, and differ even when they spell the same
  // number.
  EXPECT_NE(number(1.0), text("1"));
  EXPECT_EQ(text("0.2"), text("0.2"));
}

// Every key of AccountRepoPolicy is a plain list of strings written in place,
// with no key line.
TEST(CredentialSectionsSchema, AccountPolicyListsArePlainStringLists) {
  // Generated from the policy type itself, so the definitions hold nothing that other sections
  // bring in.
  const Value definitions = definitions_of<AccountRepoPolicy>();
  // A single definition shows that no key refers to another named type. It is an ASSERT because
  // the rest of the test assumes that shape.
  ASSERT_EQ(definitions.as_object().size(), 1u);
  const Value& policy = *definitions.find("AccountRepoPolicy");
  std::vector<std::string> keys;
  for (const qv_json::Member& key : policy.find("properties")->as_object()) {
    keys.push_back(key.key);
    // The null in the type marks the key as optional, so an absent list can be told from an empty
    // one.
    EXPECT_TRUE(json_matches(*key.value.find("type"), R"(["array", "null"])")) << key.key;
    EXPECT_TRUE(json_matches(*key.value.find("items"), R"({"type": "string"})")) << key.key;
    EXPECT_EQ(key.value.find("description")->as_string().find("Key:"), std::string::npos);
  }
  // These five names are also the last segments of the `credentials.account-policy.*` paths in the
  // policy floor, so a rename has to be made in both places.
  EXPECT_EQ(keys, (std::vector<std::string>{"allowed-classifications", "allowed-organizations",
                                            "allowed-tags", "allowed-repos", "denied-repos"}));
  EXPECT_EQ(*policy.find("additionalProperties"), Value(false));
}

// The types are listed by hand, so a new section type is covered only once it has a line of its
// own here.
TEST(CredentialSectionsSchema, DefaultsRoundTrip) {
  using qv_json_schema::testing::defaults_round_trip;
  EXPECT_TRUE(defaults_round_trip<CredentialsConfig>());
  EXPECT_TRUE(defaults_round_trip<CredentialCryptoConfig>());
  EXPECT_TRUE(defaults_round_trip<CustomLlmProviderConfig>());
  EXPECT_TRUE(defaults_round_trip<CredentialRoutingConfig>());
  EXPECT_TRUE(defaults_round_trip<CredentialRoutingRule>());
  EXPECT_TRUE(defaults_round_trip<CredentialSwitchingConfig>());
  EXPECT_TRUE(defaults_round_trip<CredentialInterventionsConfig>());
  EXPECT_TRUE(defaults_round_trip<AccountLimitsConfig>());
  EXPECT_TRUE(defaults_round_trip<UsageRefreshAliasConfig>());
  EXPECT_TRUE(defaults_round_trip<AccountRepoPolicy>());
  EXPECT_TRUE(defaults_round_trip<LlmProviderPreset>());
  EXPECT_TRUE(defaults_round_trip<LlmProxyConfig>());
}

// A key whose text names its dotted key ends with that line, exactly, as a
// paragraph of its own.
TEST(CredentialSectionsSchema, KeyLinesAreQuotedExactly) {
  // One definition, the dotted prefix of its keys, and the keys whose text must end with the key
  // line.
  struct Section {
    // Held by value, since the definitions it is taken from are a temporary.
    Value definition;
    // Ends with a dot, so that prefix and key join directly into the full path.
    std::string_view prefix;
    std::vector<std::string_view> keys;
  };
  // `plaintext-acknowledged` is left out of the first list because its key line has another form,
  // which the last test checks.
  const Section sections[] = {
      {*definitions_of<CredentialsConfig>().find("CredentialsConfig"),
       "credentials.",
       {"storage", "broker-isolation", "native-projection", "storage-path", "default-accounts",
        "selection-strategy", "proxy-auto-switch"}},
      {*definitions_of<AccountLimitsConfig>().find("AccountLimitsConfig"),
       "credentials.account-limits.",
       {"refresh-enabled", "base-interval", "min-interval", "max-interval", "collectors",
        "browser-enabled", "agent-screen-enabled", "sync-server", "fallback-exercise",
        "auto-refresh", "auto-refresh-after", "probe", "hub-timeout", "fallback-max-age"}},
      {*definitions_of<FallbackExerciseConfig>().find("FallbackExerciseConfig"),
       "credentials.account-limits.fallback-exercise.",
       {"device-class", "ratio", "max-per-day"}},
      {*definitions_of<ProbeConfig>().find("ProbeConfig"),
       "credentials.account-limits.probe.",
       {"enabled", "min-interval", "stale-after", "max-per-day", "exclude-accounts"}},
      {*definitions_of<UsageRefreshAliasConfig>().find("UsageRefreshAliasConfig"),
       "credentials.usage-refresh.",
       {"enabled", "interval-seconds"}},
      {*definitions_of<LlmProxyConfig>().find("LlmProxyConfig"),
       "llm-proxy.",
       {"url", "server", "ca-sha256", "allow-plain-http", "direct-agents", "unserved-agents"}},
  };
  // Collects the keys that do have the line and compares them with the list, instead of testing
  // the listed keys alone. A line that appears on an unlisted key therefore fails too.
  for (const Section& section : sections) {
    std::vector<std::string_view> keys;
    for (const qv_json::Member& key : section.definition.find("properties")->as_object()) {
      // For `storage` this gives a blank line followed by Key: `credentials.storage`.
      const std::string line = "\n\nKey: `" + std::string(section.prefix) + key.key + "`";
      // Matching at the end means that no text may follow the line. Each property of these
      // sections needs a description, as the result of find is used directly.
      if (key.value.find("description")->as_string().ends_with(line))
        keys.push_back(key.key);
    }
    // The order counts as well: the lists must follow the order of the properties. The prefix
    // tells which section failed.
    EXPECT_EQ(keys, section.keys) << section.prefix;
  }
}

// This key line quotes the name of a constant first and puts the dotted path in brackets after it.
TEST(CredentialSectionsSchema, PlaintextAcknowledgementNamesItsConstant) {
  const Value credentials = *definitions_of<CredentialsConfig>().find("CredentialsConfig");
  // The expected path is built from the constant, so the text and the constant cannot drift apart
  // unnoticed.
  EXPECT_TRUE(property_of(credentials, "plaintext-acknowledged")
                  .find("description")
                  ->as_string()
                  .ends_with("\n\nKey: `PLAINTEXT_ACKNOWLEDGED_KEY` (`" +
                             std::string(PLAINTEXT_ACKNOWLEDGED_KEY) + "`)"));
  // Fixes the value as well, because the check above would still pass if the constant and the text
  // changed together.
  EXPECT_EQ(PLAINTEXT_ACKNOWLEDGED_KEY, "credentials.plaintext-acknowledged");
}

}  // namespace
