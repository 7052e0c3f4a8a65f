// The generated shape of the [sandbox], [sudo], [secret-shielding],
// sandbox-profile and execution-profile schemas, compared as JSON: key order,
// closedness, the texts that carry decisions, and one definition per type.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_config_types/execution_profiles.hpp"
#include "qv_config_types/policy_floor.hpp"
#include "qv_config_types/sandbox.hpp"
#include "qv_config_types/sandbox_profiles.hpp"
#include "qv_config_types/secret_shielding.hpp"
#include "qv_config_types/sudo.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using namespace qv_config_types::execution_profiles;
using qv_config_types::sandbox::SandboxConfig;
using qv_config_types::sandbox_profiles::SandboxProfileBody;
using qv_config_types::sandbox_profiles::SandboxProfileFields;
using qv_config_types::secret_shielding::SecretShieldingConfig;
using qv_config_types::secret_shielding::SecretSource;
using qv_config_types::sudo::SudoConfig;
using qv_json::Value;
using qv_json_schema::testing::definitions_of;
using qv_json_schema::testing::json_matches;
using qv_json_schema::testing::keys_of;
using qv_json_schema::testing::property_of;

// The sections as the configuration root places them, several keys referring
// to the same records.
struct SandboxSectionsRoot {
  // Held by value while its neighbour `sudo` is optional, so its field entry below passes
  // Presence::defaulted; `sandbox_profiles` is handled the same way.
  SandboxConfig sandbox;
  // SudoConfig is reached twice, from here and from the `sudo` key inside SandboxConfig. If the
  // generator did not recognise a type it had already filed, this pair would yield a second
  // definition.
  std::optional<SudoConfig> sudo;
  std::optional<SecretShieldingConfig> secret_shielding;
  std::optional<std::map<std::string, ExecutionProfileBody, std::less<>>> execution_profiles;
  std::map<std::string, SandboxProfileBody, std::less<>> sandbox_profiles;
  std::optional<std::vector<qv_domain_types::agent::AgentChoice>> default_agents;

  // The definition is filed as `Root`, without the `tests::` qualifier, and that short name is
  // what the first test adds to its expected list.
  static constexpr auto schema_record = qv_json_schema::closed_record("tests::Root", "");
  // Ties each key spelling to its member, since the dashed keys differ from the C++ names:
  // `secret-shielding` is `secret_shielding`. The optional members give no presence, the two held
  // by value give Presence::defaulted. A member added above also needs an entry here to become a
  // key of the schema.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("sandbox", &SandboxSectionsRoot::sandbox, "",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("sudo", &SandboxSectionsRoot::sudo),
      qv_json_schema::field("secret-shielding", &SandboxSectionsRoot::secret_shielding),
      qv_json_schema::field("execution-profiles", &SandboxSectionsRoot::execution_profiles),
      qv_json_schema::field("sandbox-profiles", &SandboxSectionsRoot::sandbox_profiles, "",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("default-agents", &SandboxSectionsRoot::default_agents)};
};

// Generates from one root so that the types shared between sections meet in one set of
// definitions, then compares the sorted definition names and, for the records, their
// `additionalProperties`. Generating each section alone could not show a name taken twice.
TEST(SandboxSectionsSchema, OneDefinitionPerTypeAndWhichRecordsAreClosed) {
  // Kept in a variable because the pointers that find() returns in the last loop lead into this
  // object.
  const Value definitions = definitions_of<SandboxSectionsRoot>();
  // "absent": the record accepts undeclared keys; false: it refuses them.
  const std::map<std::string, std::string, std::less<>> records = {
      {"SandboxConfig", "false"},        {"SandboxLimits", "false"},
      {"SudoConfig", "absent"},          {"SecretShieldingConfig", "absent"},
      {"SecretSource", "absent"},        {"SandboxProfileBody", "false"},
      {"ExecutionProfileBody", "false"}, {"ProfileTools", "false"},
      {"ProfileNetwork", "false"},       {"ProfileExecutor", "false"},
      {"ProfileBudget", "false"},        {"ProfileDelivery", "false"},
      {"RestObjectSchema", "true"},
  };
  // These names are checked for presence alone, as the closedness loop runs over `records`. A type
  // newly reached from one of the sections has to be added here or to `records`, or the name
  // comparison fails.
  const std::vector<std::string> enumerations_and_agent_types = {
      "SandboxMode",         "MmapExecPolicy", "SecretShieldMode",         "ProfileKindSetting",
      "OverridesPolicy",     "NetworkSetting", "HostViewSetting",          "ProfileBudgetUnit",
      "ProfileDeliveryMode", "AgentChoice",    "ConfigAgentSoftwareBuild", "AgentSoftwareSpelling",
      "AcpLaunchCommand"};

  // Thirteen names from this list, thirteen records and `Root` make 27 expected definitions.
  std::vector<std::string> expected = enumerations_and_agent_types;
  for (const auto& [name, closed] : records)
    expected.push_back(name);
  // Added by hand because `Root` is in neither list; its own closedness is not compared below.
  expected.push_back("Root");
  // Both lists are sorted before the comparison, so the order in which the generator files its
  // definitions has no effect here. Key order inside a record is the business of the tests that
  // follow.
  std::ranges::sort(expected);
  std::vector<std::string> names;
  for (const qv_json::Member& definition : definitions.as_object())
    names.push_back(definition.key);
  std::ranges::sort(names);
  // Every name once: no numbered second copy, and no SandboxProfileFields.
  EXPECT_EQ(names, expected);

  for (const auto& [name, closed] : records) {
    // A null pointer is a result here, not an error: the record says nothing about undeclared
    // keys, which JSON Schema reads as accepting them.
    const Value* additional = definitions.find(name)->find("additionalProperties");
    // Three outcomes are told apart as text: a missing keyword gives "absent", as for SudoConfig,
    // a closed record prints "false", as for SandboxLimits, and RestObjectSchema writes out
    // "true". The first and the last accept the same keys, yet the comparison keeps them distinct.
    EXPECT_EQ(additional != nullptr ? qv_json::to_compact(*additional) : "absent", closed) << name;
  }
}

TEST(SandboxSectionsSchema, SandboxKeysInOrder) {
  // Holds SandboxLimits as well as SandboxConfig, because the `limits` key refers to it; both are
  // read from this one object.
  const Value definitions = definitions_of<SandboxConfig>();
  const Value& sandbox = *definitions.find("SandboxConfig");
  // The 17 keys are compared position by position, so moving a key fails just as dropping one
  // does. The parentheses around the vector are needed because EXPECT_EQ is a macro and would take
  // the commas between the braces as separating its arguments.
  EXPECT_EQ(keys_of(sandbox), (std::vector<std::string>{
                                  "mode", "profile", "debug", "allow-network", "containers", "vm",
                                  "allow-kvm", "rw-paths", "overlay-paths", "blacklist-paths",
                                  "tmpfs-size", "limits", "mmap-exec-policy", "mmap-exec-allowlist",
                                  "allow-escape", "read-only-workspace", "sudo"}));
  // With no `required` list at all, an empty [sandbox] table is valid; the validation tests give
  // `{}` to this record and expect no refusal.
  EXPECT_EQ(sandbox.find("required"), nullptr);
  EXPECT_EQ(
      keys_of(*definitions.find("SandboxLimits")),
      (std::vector<std::string>{"pids-max", "memory-max", "memory-high", "cpu-max", "io-max"}));
  // The four lists are plain: neither null nor required.
  EXPECT_TRUE(json_matches(property_of(sandbox, "mmap-exec-allowlist"), R"({
    "description": "The executables allowed to map files executable when `mmap-exec-policy` is `deny-with-allowlist`.",
    "type": "array", "items": {"type": "string"}})"));
  // An optional record becomes a choice between the reference and null, where the list above has a
  // bare type. So `"sudo": null` is valid in [sandbox], while null for `mmap-exec-allowlist` is
  // refused.
  EXPECT_TRUE(json_matches(property_of(sandbox, "sudo"), R"({
    "description": "The sudo broker of the session. When present and armed (either `allow-dynamic = true` or a non-empty `allowed-commands`), a per-session broker checks privileged `sudo` invocations against policy and may surface them for human approval. All its fields are optional and default to sudo disabled, which keeps the behaviour of an absent section.",
    "anyOf": [{"$ref": "#/definitions/SudoConfig"}, {"type": "null"}]})"));
}

// The lines that name how a setting is set are quoted exactly, each a
// paragraph of its own at the end of the key's text.
TEST(SandboxSectionsSchema, TextsEndWithTheirQuotedLines) {
  // Both views refer to string literals, which live as long as the program, so the tables can hold
  // them without copies.
  struct Quoted {
    std::string_view key;
    std::string_view ending;
  };
  // Copied out of the definitions, which are not kept in a variable here; a reference into them
  // could be left dangling after this statement.
  const Value sandbox = *definitions_of<SandboxConfig>().find("SandboxConfig");
  // Covers 13 of the 17 keys; `limits`, `mmap-exec-policy`, `mmap-exec-allowlist` and `sudo` have
  // no entry. The endings start with the blank line itself, so the match also proves that the
  // quoted line is a paragraph of its own and not the tail of a longer one.
  const Quoted sandbox_lines[] = {
      {"mode", "\n\nCLI: `--mode dynamic|static` Env: `QV_SANDBOX_MODE`"},
      {"profile", "\n\nKey: `sandbox.profile`"},
      {"debug", "\n\nCLI: `--debug` / `--no-debug` Env: `QV_SANDBOX_DEBUG`"},
      {"allow-network", "\n\nCLI: `--allow-network` Env: `QV_SANDBOX_ALLOW_NETWORK`"},
      {"containers", "\n\nCLI: `--containers` Env: `QV_SANDBOX_CONTAINERS`"},
      {"vm", "\n\nCLI: `--vm` Env: `QV_SANDBOX_VM`"},
      {"allow-kvm", "\n\nCLI: `--allow-kvm` Env: `QV_SANDBOX_ALLOW_KVM`"},
      {"rw-paths",
       "\n\nCLI: `--rw <PATH>` (repeatable) Env: `QV_SANDBOX_RW_PATHS` (colon-separated)"},
      {"overlay-paths",
       "\n\nCLI: `--overlay <PATH>` (repeatable) Env: `QV_SANDBOX_OVERLAY_PATHS` "
       "(colon-separated)"},
      {"blacklist-paths",
       "\n\nCLI: `--blacklist <PATH>` (repeatable) Env: `QV_SANDBOX_BLACKLIST_PATHS` "
       "(colon-separated)"},
      {"tmpfs-size", "\n\nCLI: `--tmpfs-size <SIZE>` Env: `QV_SANDBOX_TMPFS_SIZE`"},
      {"allow-escape",
       "\n\nCLI: `--no-escape` (to explicitly disable) Env: `QV_SANDBOX_ALLOW_ESCAPE`"},
      {"read-only-workspace", "\n\nCLI: `--read-only-workspace`"},
  };
  for (const Quoted& line : sandbox_lines) {
    // Just the tail is compared, so the prose before it can be reworded freely. Anything appended
    // after the quoted line breaks the match.
    EXPECT_TRUE(
        property_of(sandbox, line.key).find("description")->as_string().ends_with(line.ending))
        << line.key;
  }
  const Value sudo = *definitions_of<SudoConfig>().find("SudoConfig");
  // Here the quoted part runs over two paragraphs, the way to set the key and then its default, so
  // the order of the two is fixed as well. `keepalive-secs` names an environment variable and no
  // command line flag.
  const Quoted sudo_lines[] = {
      {"allow-dynamic",
       "\n\nCLI: `--allow-dynamic-sudo` Env: `QV_SUDO_ALLOW_DYNAMIC`\n\nDefault: false"},
      {"allowed-commands",
       "\n\nCLI: `--allowed-sudo-commands <pats>` Env: `QV_SUDO_ALLOWED_COMMANDS`\n\nDefault: \"\" "
       "(nothing pre-approved)"},
      {"run-as",
       "\n\nCLI: `--sudo-run-as <user>` Env: `QV_SUDO_RUN_AS`\n\nDefault: \"root\" "
       "(`Administrator` on Windows)"},
      {"use-daemon",
       "\n\nCLI: `--no-sudo-daemon` (sets this to false) Env: `QV_SUDO_USE_DAEMON`\n\nDefault: "
       "true"},
      {"keepalive-secs", "\n\nEnv: `QV_SUDO_KEEPALIVE_SECS`\n\nDefault: 60"},
  };
  for (const Quoted& line : sudo_lines) {
    EXPECT_TRUE(property_of(sudo, line.key).find("description")->as_string().ends_with(line.ending))
        << line.key;
  }
  // These are the five keys of the table above in the same order. A key added to SudoConfig fails
  // here, which is the reminder to give it a quoted line too.
  EXPECT_EQ(keys_of(sudo), (std::vector<std::string>{"allow-dynamic", "allowed-commands", "run-as",
                                                     "use-daemon", "keepalive-secs"}));
}

// Sets the two ways of leaving a key unset side by side: the lists may be left out but not be
// null, while `min-length` may be either.
TEST(SandboxSectionsSchema, SecretSourceListsArePlainAndItsFloorAWordSizedInteger) {
  const Value definitions = definitions_of<SecretShieldingConfig>();
  const Value& source = *definitions.find("SecretSource");
  EXPECT_EQ(keys_of(source),
            (std::vector<std::string>{"from-files", "from-env", "values", "min-length"}));
  EXPECT_EQ(source.find("required"), nullptr);
  // The type is the single word and not a pair with "null", so a null list is refused; the
  // validation tests show it for `from-files`.
  EXPECT_TRUE(json_matches(*property_of(source, "from-env").find("type"), R"("array")"));
  // A copy that can be changed, since the next line removes a member and `definitions` is const.
  Value floor = property_of(source, "min-length");
  // The description goes so that the comparison covers the constraints alone and a new wording
  // does not fail it.
  std::erase_if(floor.as_object(), [](const qv_json::Member& m) { return m.key == "description"; });
  // The minimum is inclusive: the validation tests have 0 accepted and -1 refused under the
  // `minimum` keyword. Null passes through the second entry of the type list.
  EXPECT_TRUE(
      json_matches(floor, R"({"type": ["integer", "null"], "format": "uint", "minimum": 0.0})"));
  // The items are a reference, so the shape of one block is stated once, in SecretSource. No null
  // is offered beside the array, hence `"secrets": null` is refused.
  EXPECT_TRUE(json_matches(property_of(*definitions.find("SecretShieldingConfig"), "secrets"), R"({
    "description": "Known-value secret sources, one source group per `[[secret-shielding.secrets]]` block. Sources accumulate across configuration layers: the groups of every layer count, not only those of the highest layer.",
    "type": "array", "items": {"$ref": "#/definitions/SecretSource"}})"));
}

TEST(SandboxSectionsSchema, ProfileBodyIsTheFieldsLessProfileAndSudoClosed) {
  const Value body = *definitions_of<SandboxProfileBody>().find("SandboxProfileBody");
  // Ten keys of the profile's own come first, then 15 of the 17 [sandbox] keys. They are not in
  // [sandbox] order throughout: `read-only-workspace` follows `mode` here and stands next to last
  // there.
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"description",
                                                     "kind",
                                                     "extends",
                                                     "overrides",
                                                     "network",
                                                     "egress-allowlist",
                                                     "host-view",
                                                     "image",
                                                     "vm-orchestrator",
                                                     "vm-guest-os",
                                                     "mode",
                                                     "read-only-workspace",
                                                     "debug",
                                                     "allow-network",
                                                     "containers",
                                                     "vm",
                                                     "allow-kvm",
                                                     "rw-paths",
                                                     "overlay-paths",
                                                     "blacklist-paths",
                                                     "tmpfs-size",
                                                     "limits",
                                                     "mmap-exec-policy",
                                                     "mmap-exec-allowlist",
                                                     "allow-escape"}));
  // Being closed is what turns the two omitted keys into refusals: `profile` or `sudo` in a
  // profile body counts as undeclared.
  EXPECT_EQ(*body.find("additionalProperties"), Value(false));
  EXPECT_EQ(body.find("required"), nullptr);
  // The body takes its text from SandboxProfileFields, a record that has no definition of its own
  // in the schema. Comparing with that source and not with a quoted string lets the text change in
  // one place.
  EXPECT_EQ(body.find("description")->as_string(),
            qv_json_schema::text_form(SandboxProfileFields::schema_record.text));

  // The [sandbox] keys it keeps are exactly those of [sandbox].
  const Value sandbox = *definitions_of<SandboxConfig>().find("SandboxConfig");
  // Runs from [sandbox] to the body, so a key added to [sandbox] must appear in the body too or be
  // named as an exception below. Keys that only the body has are caught by the list above.
  for (const qv_json::Member& key : sandbox.find("properties")->as_object()) {
    if (key.key == "profile" || key.key == "sudo")
      continue;
    // Compares the whole schema of the key, description included, so a text or type changed on one
    // side alone fails.
    EXPECT_EQ(property_of(body, key.key), key.value) << key.key;
  }
}

// In JSON Schema up to draft 7 the keywords beside a `$ref` are ignored. The reference is
// therefore wrapped in a one-element `allOf`, which lets the description and the default stand
// next to it and still count.
TEST(SandboxSectionsSchema, BudgetUnitAndDeliveryModeCarryTheirDefaultsBesideTheReference) {
  const Value definitions = definitions_of<ExecutionProfileBody>();
  // The default goes with an optional key: a budget of `{"total": 2.5}` is valid without `unit`,
  // whereas `total` itself is required.
  EXPECT_TRUE(json_matches(property_of(*definitions.find("ProfileBudget"), "unit"), R"({
    "description": "What `total` counts.", "default": "tokens",
    "allOf": [{"$ref": "#/definitions/ProfileBudgetUnit"}]})"));
  EXPECT_TRUE(json_matches(property_of(*definitions.find("ProfileDelivery"), "mode"), R"({
    "description": "The mode.", "default": "metadata-commits",
    "allOf": [{"$ref": "#/definitions/ProfileDeliveryMode"}]})"));
  // No default here, in contrast to the two above: `mode` is a required key of ProfileNetwork, and
  // a network table without it is refused.
  EXPECT_TRUE(json_matches(property_of(*definitions.find("ProfileNetwork"), "mode"), R"({
    "description": "The mode.", "allOf": [{"$ref": "#/definitions/NetworkSetting"}]})"));
  // The `true` is written out, the one record in the first test's table to do so; any object
  // passes and anything else, such as a list, fails on its type.
  EXPECT_TRUE(json_matches(*definitions.find("RestObjectSchema"), R"({
    "description": "The schema of a REST-spelled object: any JSON object.",
    "type": "object", "additionalProperties": true})"));
  EXPECT_EQ(definitions.find("ExecutionProfileBody")->find("required"), nullptr);
}

TEST(SandboxSectionsSchema, DefaultsRoundTrip) {
  using qv_json_schema::testing::defaults_round_trip;
  // The first two types are those whose declared defaults the test above spells out, `tokens` and
  // `metadata-commits`.
  EXPECT_TRUE(defaults_round_trip<ProfileBudget>());
  EXPECT_TRUE(defaults_round_trip<ProfileDelivery>());
  EXPECT_TRUE(defaults_round_trip<SandboxConfig>());
  EXPECT_TRUE(defaults_round_trip<SecretShieldingConfig>());
  EXPECT_TRUE(defaults_round_trip<SecretSource>());
}

// The policy floor names these sections' keys by path: each must be a key the
// schema declares, or the floor would guard nothing.
TEST(SandboxSectionsSchema, SecurityCriticalKeysAreDeclared) {
  using namespace qv_config_types::policy_floor;
  const Value sandbox = *definitions_of<SandboxConfig>().find("SandboxConfig");
  const Value shielding = *definitions_of<SecretShieldingConfig>().find("SecretShieldingConfig");
  // The closing dot is part of each prefix, so `sandbox.` cannot match a path under
  // `sandbox-profiles.`, and a path matches one of the two at most. The pointers refer to the two
  // locals above, which outlive the loop.
  const std::pair<std::string_view, const Value*> sections[] = {{"sandbox.", &sandbox},
                                                                {"secret-shielding.", &shielding}};
  // Counts the paths that were really looked up; without it, a renamed section would make the loop
  // skip its paths and the test would still pass.
  int checked = 0;
  for (SecurityCriticalKey key : all_security_critical_keys()) {
    for (const auto& [prefix, definition] : sections) {
      const std::string_view path = dotted(key);
      if (!path.starts_with(prefix))
        continue;
      ++checked;
      // The prefix is cut off to leave the key: `sandbox.` has 8 characters, so a path
      // `sandbox.debug` would be looked up as `debug`. The rest is taken as one key of the
      // section, not as a path into a nested table.
      EXPECT_NE(definition->find("properties")->find(path.substr(prefix.size())), nullptr) << path;
    }
  }
  // The total over both sections; floor keys of other sections are skipped and not counted. Adding
  // or removing a floor key under either prefix means changing this number.
  EXPECT_EQ(checked, 13);
}

}  // namespace
