// The generated shape of the [credentials], [llm-providers.<id>],
// [[llm-provider]] and [llm-proxy] schemas, compared as JSON: key order,
// closedness, the defaults the schema carries, the quoted key lines, and one
// definition per type.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_config_types/account_limits.hpp"
#include "qv_config_types/account_policy.hpp"
#include "qv_config_types/custom_llm_providers.hpp"
#include "qv_config_types/llm_policy.hpp"
#include "qv_config_types/llm_provider.hpp"
#include "qv_config_types/llm_proxy.hpp"
#include "qv_json/read.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using namespace qv_config_types::account_limits;
using qv_config_types::account_policy::AccountRepoPolicy;
using qv_config_types::custom_llm_providers::CustomLlmProviderConfig;
using namespace qv_config_types::llm_policy;
using qv_config_types::llm_provider::LlmProviderPreset;
using qv_config_types::llm_proxy::LlmProxyConfig;
using qv_json::Value;
using qv_json_schema::testing::definition_matches;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json_matches;

const Value& property(const Value& definition, std::string_view key) {
  const Value* found = definition.find("properties")->find(key);
  EXPECT_NE(found, nullptr) << key;
  static const Value kNothing;
  return found != nullptr ? *found : kNothing;
}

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

TEST(CredentialSectionsSchema, CustomProviderIsClosedAndNamesItsProtocolByReference) {
  EXPECT_TRUE(definition_matches<CustomLlmProviderConfig>(R"({
    "description": "`[llm-providers.<id>]`.",
    "type": "object",
    "required": ["api", "base-url"],
    "properties": {
      "base-url": {"description": "The LLM API's base URL: an `http://` or `https://` URL without credentials, query or fragment.", "type": "string"},
      "api": {"description": "The protocol it speaks.", "allOf": [{"$ref": "#/definitions/CustomLlmProviderApi"}]}},
    "additionalProperties": false})"));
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
  const Value proxy = *definitions_of<LlmProxyConfig>().find("LlmProxyConfig");
  EXPECT_EQ(proxy.find("required"), nullptr);
  EXPECT_EQ(*proxy.find("additionalProperties"), Value(false));
  auto without_text = [](Value schema) {
    std::erase_if(schema.as_object(),
                  [](const qv_json::Member& m) { return m.key == "description"; });
    return schema;
  };
  EXPECT_TRUE(
      json_matches(without_text(property(proxy, "allow-plain-http")), R"({"type": "boolean"})"));
  EXPECT_TRUE(json_matches(without_text(property(proxy, "direct-agents")),
                           R"({"type": "array", "items": {"type": "string"}})"));
  EXPECT_TRUE(json_matches(without_text(property(proxy, "unserved-agents")),
                           R"({"allOf": [{"$ref": "#/definitions/UnservedAgents"}]})"));
  EXPECT_TRUE(
      json_matches(without_text(property(proxy, "url")), R"({"type": ["string", "null"]})"));
}

TEST(CredentialSectionsSchema, RuleMatchCarriesAnEmptyDefaultBesideItsReference) {
  const Value definitions = definitions_of<CredentialRoutingConfig>();
  const Value& rule = *definitions.find("CredentialRoutingRule");
  EXPECT_TRUE(json_matches(*rule.find("required"), R"(["name"])"));
  EXPECT_TRUE(json_matches(property(rule, "match"), R"({
    "description": "The predicate (`match = { ... }`).", "default": {},
    "allOf": [{"$ref": "#/definitions/RoutingRuleMatch"}]})"));
  EXPECT_TRUE(json_matches(property(*definitions.find("CredentialRoutingConfig"), "rules"), R"({
    "description": "Routing rules, evaluated in declaration order. Default: none.",
    "type": "array", "items": {"$ref": "#/definitions/CredentialRoutingRule"}})"));

  // Seven optional keys of the one match value.
  const Value& match = *definitions.find("RoutingRuleMatch");
  std::vector<std::string> keys;
  for (const qv_json::Member& key : match.find("properties")->as_object()) {
    keys.push_back(key.key);
    EXPECT_TRUE(json_matches(*key.value.find("anyOf"),
                             R"([{"$ref": "#/definitions/RoutingMatchValue"}, {"type": "null"}])"))
        << key.key;
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"repo-id", "remote-glob", "remote-regex", "organization",
                                      "path-glob", "classification", "tags"}));
  EXPECT_TRUE(json_matches(*definitions.find("RoutingMatchValue"), R"({
    "description": "A routing-rule match field: one value, or a list any element of which may match, such as `classification = [\"personal\", \"open-source\"]`.",
    "anyOf": [{"description": "A single value.", "type": "string"},
              {"description": "Any of several values.", "type": "array", "items": {"type": "string"}}]})"));
}

// The schema's only regular expression, with its backslashes as written.
TEST(CredentialSectionsSchema, WaitOutThresholdIsMinutesOrADurationPattern) {
  EXPECT_TRUE(definition_matches<WaitOutThreshold>(R"({
    "description": "Integer minutes, or a duration string such as \"15m\", \"1h30m\" or \"90s\".",
    "anyOf": [{"type": "integer", "minimum": 0.0},
              {"type": "string", "pattern": "^\\s*([0-9]+|([0-9]+h)?([0-9]+m)?([0-9]+s)?)\\s*$"}]})"));
  const Value switching =
      *definitions_of<CredentialSwitchingConfig>().find("CredentialSwitchingConfig");
  for (std::string_view key : {"wait-out-session-limit-up-to", "auth-failure-persists-for"}) {
    EXPECT_TRUE(json_matches(*property(switching, key).find("anyOf"),
                             R"([{"$ref": "#/definitions/WaitOutThreshold"}, {"type": "null"}])"))
        << key;
  }
}

// A union value reads as the first shape that takes it, and writes back the
// shape it holds.
TEST(CredentialSectionsSchema, UnionValuesReadTheirFirstMatchingShape) {
  const auto rule = qv_json::read_text<CredentialRoutingRule>(
      R"({"name": "r", "match": {"repo-id": "a", "tags": ["x", "y"]}})");
  ASSERT_TRUE(rule.has_value()) << rule.error().to_string();
  EXPECT_EQ(rule->match.repo_id->value.index(), 0u);
  EXPECT_EQ(
      rule->match.tags->value,
      (std::variant<std::string, std::vector<std::string>>(std::vector<std::string>{"x", "y"})));
  EXPECT_TRUE(json_matches(qv_json_schema::to_json(*rule),
                           R"({"name": "r", "match": {"repo-id": "a", "tags": ["x", "y"]}})"));

  const auto switching = qv_json::read_text<CredentialSwitchingConfig>(
      R"({"wait-out-session-limit-up-to": 15, "auth-failure-persists-for": "3m"})");
  ASSERT_TRUE(switching.has_value()) << switching.error().to_string();
  EXPECT_EQ(std::get<std::uint64_t>(switching->wait_out_session_limit_up_to->value), 15u);
  EXPECT_EQ(std::get<std::string>(switching->auth_failure_persists_for->value), "3m");

  const auto refused =
      qv_json::read_text<CredentialRoutingRule>(R"({"name": "r", "match": {"tags": [1]}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "data did not match any variant of untagged enum RoutingMatchValue");
}

TEST(CredentialSectionsSchema, SharedValuesAreUnionsOfDescribedShapes) {
  const Value definitions = definitions_of<AccountLimitsConfig>();
  EXPECT_TRUE(json_matches(*definitions.find("ConfigFlag"), R"({
    "description": "A boolean as TOML writes it, or as the string the `qv config` command writes.",
    "anyOf": [{"description": "The booleans true and false.", "type": "boolean"},
              {"description": "The strings \"true\" / \"false\".",
               "allOf": [{"$ref": "#/definitions/FlagText"}]}]})"));
  EXPECT_TRUE(json_matches(*definitions.find("FlagText"), R"({
    "description": "The two text spellings of a flag.",
    "oneOf": [{"description": "The text spelling of true.", "type": "string", "enum": ["true"]},
              {"description": "The text spelling of false.", "type": "string", "enum": ["false"]}]})"));
  EXPECT_TRUE(json_matches(*definitions.find("ConfigDurationValue"), R"({
    "description": "An interval, as whole seconds or in the configuration duration syntax.",
    "anyOf": [{"description": "Whole seconds.", "type": "integer", "format": "uint64", "minimum": 0.0},
              {"description": "`45s`, `30m`, `2h`, `1d`, or a bare number of seconds.", "type": "string"}]})"));
  EXPECT_TRUE(json_matches(*definitions.find("ConfigNumberValue"), R"({
    "description": "A number as TOML writes it, or as the string the `qv config` command writes.\n\nTwo values compare by the bit pattern of their float, so every value equals itself, a NaN included, and equality is a full equivalence relation.",
    "anyOf": [{"description": "A TOML integer or float.", "type": "number", "format": "double"},
              {"description": "A decimal number as text, for example \"0.2\".", "type": "string"}]})"));
  EXPECT_TRUE(json_matches(property(*definitions.find("AccountLimitsConfig"), "collectors"), R"({
    "description": "The collector classes this device may run, cheapest first. Default: unset.\n\nKey: `credentials.account-limits.collectors`",
    "type": ["array", "null"], "items": {"$ref": "#/definitions/AccountLimitsCollectorKind"}})"));
}

TEST(CredentialSectionsSchema, NumberValuesCompareByTheirBitPattern) {
  auto number = [](double value) { return ConfigNumberValue{{value}}; };
  auto text = [](std::string value) { return ConfigNumberValue{{std::move(value)}}; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(number(nan), number(nan));
  EXPECT_EQ(number(0.2), number(0.2));
  EXPECT_NE(number(0.0), number(-0.0));
  EXPECT_NE(number(1.0), text("1"));
  EXPECT_EQ(text("0.2"), text("0.2"));
}

// Every key of AccountRepoPolicy is a plain list of strings written in place,
// with no key line.
TEST(CredentialSectionsSchema, AccountPolicyListsArePlainStringLists) {
  const Value definitions = definitions_of<AccountRepoPolicy>();
  ASSERT_EQ(definitions.as_object().size(), 1u);
  const Value& policy = *definitions.find("AccountRepoPolicy");
  std::vector<std::string> keys;
  for (const qv_json::Member& key : policy.find("properties")->as_object()) {
    keys.push_back(key.key);
    EXPECT_TRUE(json_matches(*key.value.find("type"), R"(["array", "null"])")) << key.key;
    EXPECT_TRUE(json_matches(*key.value.find("items"), R"({"type": "string"})")) << key.key;
    EXPECT_EQ(key.value.find("description")->as_string().find("Key:"), std::string::npos);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"allowed-classifications", "allowed-organizations",
                                            "allowed-tags", "allowed-repos", "denied-repos"}));
  EXPECT_EQ(*policy.find("additionalProperties"), Value(false));
}

TEST(CredentialSectionsSchema, DefaultsRoundTrip) {
  using qv_json_schema::testing::defaults_round_trip;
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
  struct Section {
    Value definition;
    std::string_view prefix;
    std::vector<std::string_view> keys;
  };
  const Section sections[] = {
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
  for (const Section& section : sections) {
    std::vector<std::string_view> keys;
    for (const qv_json::Member& key : section.definition.find("properties")->as_object()) {
      keys.push_back(key.key);
      const std::string line = "\n\nKey: `" + std::string(section.prefix) + key.key + "`";
      EXPECT_TRUE(key.value.find("description")->as_string().ends_with(line)) << line;
    }
    EXPECT_EQ(keys, section.keys) << section.prefix;
  }
}

}  // namespace
