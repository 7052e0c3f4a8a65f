// The schema document's root, checked against a table of its keys written
// out independently of the generator's own table.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config_core/loader/schema_json.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using config_core::loader::schema_json::SCHEMA;
using qv_json::Value;
using qv_json_schema::testing::json_matches;

// How a key's schema is written. nullable_reference is anyOf of the record and null; own_schema
// puts the reference alone into allOf; nullable_map is an object or null whose values each follow
// the record; list is an array of records, or of strings when no definition is named; in_place
// spells the members out at the key itself.
enum class Form { nullable_reference, own_schema, nullable_map, list, in_place };
// With none the schema has no default member at all; with null it has one that holds JSON null.
// The test has to tell a missing member from a null value.
enum class Default { none, null, empty_list };

struct Key {
  const char* key;
  const char* definition;  // the record's definition name; empty when written in place
  Form form;
  Default default_value;
  // Whether the key carries a description; fleet and fleet-followers are the two rows without one.
  bool described;
};

// The row order is part of the test, as it is compared with the order of the document's
// properties. A new section needs its row at the place where the generator writes it, along with
// its form, default and description flag.
const std::vector<Key> kKeys = {
    {"repo", "RepoSection", Form::nullable_reference, Default::none, true},
    {"org", "OrgConfig", Form::nullable_reference, Default::none, true},
    {"spend", "SpendPolicyConfig", Form::own_schema, Default::null, true},
    {"research", "ResearchConfig", Form::nullable_reference, Default::none, true},
    {"sandbox", "SandboxConfig", Form::own_schema, Default::null, true},
    {"secret-shielding", "SecretShieldingConfig", Form::nullable_reference, Default::null, true},
    {"monitoring", "MonitoringConfig", Form::nullable_reference, Default::null, true},
    {"session", "SessionConfig", Form::nullable_reference, Default::null, true},
    {"credentials", "CredentialsConfig", Form::own_schema, Default::null, true},
    {"manager_agent", "", Form::in_place, Default::null, true},
    {"fleet_manager", "", Form::in_place, Default::null, true},
    {"sudo", "SudoConfig", Form::nullable_reference, Default::none, true},
    {"rendezvous", "RendezvousConfig", Form::nullable_reference, Default::none, true},
    {"sharing", "SharingConfig", Form::nullable_reference, Default::none, true},
    {"inbound-email", "InboundEmailConfig", Form::nullable_reference, Default::null, true},
    {"inbox", "InboxConfig", Form::nullable_reference, Default::null, true},
    {"upgrades", "UpgradesConfig", Form::nullable_reference, Default::null, true},
    {"history", "HistoryConfig", Form::nullable_reference, Default::null, true},
    {"import", "ImportConfig", Form::nullable_reference, Default::null, true},
    {"data-sources", "DataSourceAccessConfig", Form::nullable_map, Default::null, true},
    {"history-accounts", "HistoryAccountConfig", Form::nullable_map, Default::null, true},
    {"llm-providers", "CustomLlmProviderConfig", Form::nullable_map, Default::null, true},
    {"step-up", "StepUpConfig", Form::nullable_reference, Default::null, true},
    {"screen-activity", "ScreenActivityConfig", Form::nullable_reference, Default::null, true},
    {"llm-proxy", "LlmProxyConfig", Form::own_schema, Default::null, true},
    {"breakage-reports", "BreakageReportsConfig", Form::own_schema, Default::null, true},
    {"experimental", "ExperimentalConfig", Form::nullable_reference, Default::none, true},
    {"project-materializers", "ProjectMaterializerEntry", Form::nullable_map, Default::null, true},
    {"plugin-host", "", Form::in_place, Default::null, true},  // its record's own description
    {"server", "Server", Form::list, Default::empty_list, true},
    {"fleet", "Fleet", Form::list, Default::empty_list, false},
    {"sandbox-profiles", "SandboxProfileBody", Form::nullable_map, Default::null, true},
    {"execution-profiles", "ExecutionProfileBody", Form::nullable_map, Default::null, true},
    {"sandbox-profile", "SandboxProfile", Form::list, Default::empty_list, true},
    {"fleetctl", "FleetCtlConfig", Form::nullable_reference, Default::null, true},
    {"fleet-followers", "FleetFollowers", Form::list, Default::empty_list, false},
    {"llm-provider", "LlmProviderPreset", Form::list, Default::empty_list, true},
    {"enforced", "", Form::list, Default::empty_list, true},
};

// Top-level keys that follow the sections in the document. This list fixes only their names and
// order, not the shape of their schemas.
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

// The members of `schema` other than its annotations.
Value without_annotations(const Value& schema) {
  Value out = Value::object();
  for (const qv_json::Member& member : schema.as_object()) {
    // Only these two are dropped, so another annotation, such as title, stays visible to the shape
    // comparison.
    if (member.key != "description" && member.key != "default")
      out.push(member.key, member.value);
  }
  return out;
}

// Looks up a member that must be there. A missing one is recorded as a failure, but the test goes
// on with a null value, so the caller gets a valid reference either way.
const Value& member(const Value& object, std::string_view key) {
  // Static because the function returns a reference to it, which has to outlive the call.
  static const Value kAbsent;
  const Value* found = object.find(key);
  EXPECT_NE(found, nullptr) << "no member " << key;
  return found != nullptr ? *found : kAbsent;
}

TEST(SchemaRoot, DocumentMembers) {
  const Value& document = *SCHEMA;
  EXPECT_EQ(member(document, "$schema"), Value("http://json-schema.org/draft-07/schema#"));
  EXPECT_EQ(member(document, "title"), Value("SchemaRoot"));
  EXPECT_EQ(member(document, "type"), Value("object"));
  EXPECT_EQ(member(document, "description"),
            Value("The root configuration schema that defines the shape of all possible "
                  "configuration. This type is used for schema generation and validation "
                  "only.\n\nUI-related fields are flattened from UiRoot, while nested sections "
                  "like repo remain as direct fields. Collections stay at known top-level keys."));
  // Every top-level key is optional, and a key nothing declares is accepted.
  EXPECT_EQ(document.find("required"), nullptr);
  EXPECT_EQ(document.find("additionalProperties"), nullptr);
  EXPECT_TRUE(member(document, "definitions").is_object());
}

TEST(SchemaRoot, SectionKeysThenUiKeysInOrder) {
  // Sections and UI keys are joined into one list and compared as a whole, so a missing, extra,
  // repeated or moved key fails.
  std::vector<std::string> expected;
  for (const Key& key : kKeys)
    expected.emplace_back(key.key);
  expected.insert(expected.end(), kUiKeys.begin(), kUiKeys.end());
  std::vector<std::string> actual;
  for (const qv_json::Member& property : member(*SCHEMA, "properties").as_object())
    actual.push_back(property.key);
  EXPECT_EQ(actual, expected);
}

TEST(SchemaRoot, EachSectionKeyTakesItsForm) {
  const Value& properties = member(*SCHEMA, "properties");
  const Value& definitions = member(*SCHEMA, "definitions");
  for (const Key& key : kKeys) {
    SCOPED_TRACE(key.key);
    const Value& schema = member(properties, key.key);
    // Default and description have their own checks further down; what is left here must be the
    // bare shape.
    const Value shape = without_annotations(schema);
    // For the repo row this names #/definitions/RepoSection. With an empty definition name it
    // would point at nothing, but of the two forms that have such rows, in_place does not use it
    // and list switches to strings.
    const std::string ref = std::string(R"({"$ref": "#/definitions/)") + key.definition + R"("})";
    switch (key.form) {
      case Form::nullable_reference:
        EXPECT_TRUE(json_matches(shape, R"({"anyOf": [)" + ref + R"(, {"type": "null"}]})"));
        break;
      // The allOf around a single reference lets default and description stand next to it, which
      // draft-07 would ignore beside a bare $ref. Having no null branch also gives clearer faults:
      // the schema-once test expects the wrong key in sandbox to be named, while org, a
      // nullable_reference, is only said to match none of the permitted shapes.
      case Form::own_schema:
        EXPECT_TRUE(json_matches(shape, R"({"allOf": [)" + ref + "]}"));
        break;
      case Form::nullable_map:
        // The keys of such a table are free names, so the record is applied through
        // additionalProperties, which covers each member because no properties are listed.
        EXPECT_TRUE(json_matches(
            shape, R"({"type": ["object", "null"], "additionalProperties": )" + ref + "}"));
        break;
      case Form::list: {
        // The enforced row is the one list without a definition; its items are plain strings.
        const std::string items = *key.definition == '\0' ? R"({"type": "string"})" : ref;
        EXPECT_TRUE(json_matches(shape, R"({"type": "array", "items": )" + items + "}"));
        break;
      }
      case Form::in_place:
        // For a section written in place only the type and the presence of properties are checked,
        // and that no reference is used instead. The table does not list the members.
        EXPECT_TRUE(json_matches(member(schema, "type"), R"(["object", "null"])"));
        EXPECT_TRUE(member(schema, "properties").is_object());
        EXPECT_EQ(schema.find("$ref"), nullptr);
        EXPECT_EQ(schema.find("allOf"), nullptr);
        break;
    }
    // The shape check compares only the text of the reference; this makes sure that the definition
    // it names exists.
    if (*key.definition != '\0') {
      EXPECT_NE(definitions.find(key.definition), nullptr);
    }

    const Value* stated_default = schema.find("default");
    switch (key.default_value) {
      case Default::none:
        EXPECT_EQ(stated_default, nullptr);
        break;
      case Default::null:
        // Has to end the test on failure, since the next line dereferences the pointer.
        ASSERT_NE(stated_default, nullptr);
        EXPECT_TRUE(stated_default->is_null());
        break;
      case Default::empty_list:
        ASSERT_NE(stated_default, nullptr);
        EXPECT_EQ(*stated_default, Value::array());
        break;
    }
    const Value* description = schema.find("description");
    // Checked both ways: a description on a row marked as having none fails too.
    EXPECT_EQ(description != nullptr, key.described);
    if (description != nullptr) {
      EXPECT_TRUE(description->is_string());
      EXPECT_FALSE(description->as_string().empty());
    }
    for (const char* annotation : {"title", "deprecated", "examples"})
      EXPECT_EQ(schema.find(annotation), nullptr) << annotation;
  }
  // Written in place, these four make no definition of their own.
  for (const char* in_place :
       {"ManagerAgentConfig", "FleetManagerConfig", "PluginHostPolicyConfig", "UiRoot"})
    EXPECT_EQ(definitions.find(in_place), nullptr) << in_place;
}

TEST(SchemaRoot, DescriptionsKeepTheirParagraphs) {
  const Value& properties = member(*SCHEMA, "properties");
  EXPECT_EQ(member(member(properties, "sandbox"), "description"),
            Value("Sandbox configuration for Linux local sandboxing.\n\nThe schema is the "
                  "section's own (not `anyOf [section, null]`, which a TOML document can never "
                  "be null for anyway), so a misspelled key inside `[sandbox]` is reported by "
                  "name rather than as \"matches none of the permitted shapes\"."));
  EXPECT_EQ(member(member(properties, "llm-provider"), "description"),
            Value("LLM provider presets for configuring agent LLM backends.\n\nPre-configured "
                  "LLM provider settings (URL, API key) that can be saved as named presets and "
                  "selected from the TUI's Advanced Launch Options."));
  // Only the beginning and the end of this description are compared, so its middle can change
  // without touching the test.
  const std::string credentials =
      member(member(properties, "credentials"), "description").as_string();
  EXPECT_TRUE(credentials.starts_with("Credential storage and broker isolation (DODU **M18**)."));
  EXPECT_TRUE(credentials.ends_with(
      "\n\nThe schema is the section's own rather than `anyOf [section, null]`, for the reason "
      "given on `sandbox`: a misspelled key inside `[credentials]` is then reported by name "
      "instead of as \"matches none of the permitted shapes\"."));
  EXPECT_EQ(member(member(properties, "enforced"), "description"),
            Value("Optional: a system-only key to declare enforced dotted keys"));
}

// Calls `visit` with every object of the document that sits where a schema
// may: the document itself, properties, definitions, and the subschemas of
// the keywords the generator writes.
void for_each_schema(const Value& schema, const std::string& at,
                     const std::function<void(const Value&, const std::string&)>& visit) {
  // Stops at values without members, such as additionalProperties given as a plain true or false.
  if (!schema.is_object())
    return;
  // A schema is visited before its parts, with its place as a slash-separated path: the reference
  // inside repo is reached at /properties/repo/anyOf/0.
  visit(schema, at);
  // Keywords not handled in this loop are not followed. If the generator starts to write another
  // keyword that holds subschemas, it needs a branch here, or references below it go unchecked.
  for (const qv_json::Member& m : schema.as_object()) {
    const std::string here = at + "/" + m.key;
    // The members of these two are names, not keywords, so each value is walked as a schema of its
    // own. This keeps a property that happens to be called items from being taken for the keyword.
    if (m.key == "properties" || m.key == "definitions") {
      for (const qv_json::Member& entry : m.value.as_object())
        for_each_schema(entry.value, here + "/" + entry.key, visit);
    } else if (m.key == "additionalProperties" || m.key == "items") {
      for_each_schema(m.value, here, visit);
    } else if (m.key == "anyOf" || m.key == "oneOf" || m.key == "allOf") {
      for (std::size_t i = 0; i < m.value.as_array().size(); ++i)
        for_each_schema(m.value.as_array()[i], here + "/" + std::to_string(i), visit);
    }
  }
}

TEST(SchemaRoot, EveryReferenceStandsAloneAndResolves) {
  const Value& document = *SCHEMA;
  const Value& definitions = member(document, "definitions");
  std::size_t references = 0;
  for_each_schema(document, "", [&](const Value& schema, const std::string& at) {
    const Value* ref = schema.find("$ref");
    if (ref == nullptr)
      return;
    ++references;
    // Draft-07 ignores whatever stands beside $ref, so a description or default put there would
    // have no effect. Annotated keys wrap the reference in anyOf or allOf instead.
    EXPECT_EQ(schema.as_object().size(), 1U) << at << ": a reference with siblings";
    // A failed ASSERT inside a lambda leaves only that call; the walk goes on with the next
    // schema.
    ASSERT_TRUE(ref->is_string()) << at;
    const std::string& target = ref->as_string();
    ASSERT_TRUE(target.starts_with("#/definitions/")) << at << ": " << target;
    // Cuts off the prefix, so #/definitions/OrgConfig becomes OrgConfig, which must be a member of
    // definitions.
    EXPECT_NE(definitions.find(target.substr(std::string_view("#/definitions/").size())), nullptr)
        << at << ": " << target << " does not resolve";
  });
  // Guards against a walk that finds nothing and so passes. Of the 38 rows, 34 name a definition
  // and give one reference each, so getting past 38 takes references from deeper down or from
  // other keys as well.
  EXPECT_GT(references, kKeys.size());
}

TEST(SchemaRoot, BuildsTheSameDocumentEveryTime) {
  // Builds a second document and compares it by value, so the result must not depend on anything
  // the first build left behind.
  EXPECT_EQ(config_core::loader::schema_json::build_schema_document(), *SCHEMA);
  // The same address both times shows that SCHEMA hands out one stored document, not a new one per
  // access.
  EXPECT_EQ(&*SCHEMA, &*SCHEMA);
}

}  // namespace
