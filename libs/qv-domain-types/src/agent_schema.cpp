// JSON Schemas of the agent types, built from the same field lists the
// readers use, so every shape the reader accepts is one the schema admits.

#include "qv_domain_types/agent_schema.hpp"
#include "qv_domain_types/agent.hpp"
#include "qv_json_schema/fragments.hpp"

namespace qv_domain_types::agent {
namespace {

using qv_json::Value;
using namespace qv_json_schema;

// The two branches let the launch command be an object or an explicit null. The object branch is a
// reference by name, so a schema that uses this property also needs AcpLaunchCommand registered
// with the generator.
Value acp_or_null() {
  Value any_of = Value::array();
  any_of.push(reference("AcpLaunchCommand")).push(type_only("null"));
  Value out = Value::object();
  out.push("default", Value()).push("anyOf", std::move(any_of));
  return out;
}

// Used by the native and flat shapes. The TypeScript client shape has no such property, because
// there the model travels inside `settings`.
Value model_property() {
  return with_default(type_only("string"), Value(""));
}
// Where this sits differs by shape: inside the `agent` object for the native form, beside `type`
// or `software` in the other two.
Value version_property() {
  return with_default(type_only("string"), Value("latest"));
}

// Zero passes this schema, while -1 and 1.5 fail it through `minimum` and `type`. An omitted count
// is advertised as 1.
Value count_property() {
  Value out = Value::object();
  out.push("default", 1).push("type", "integer").push("format", "uint").push("minimum", 0);
  return out;
}

// Any key with any value is admitted, so agent-specific settings need no schema change. The value
// itself must still be an object.
Value settings_property() {
  Value out = Value::object();
  out.push("default", Value::object()).push("type", "object").push("additionalProperties", true);
  return out;
}

}  // namespace

// The string is left open instead of being an enum, because many aliases are accepted. A misspelt
// name therefore passes schema validation and is refused only when AgentSoftwareSpelling::resolve
// looks it up.
Value agent_software_spelling_schema() {
  return described(type_only("string"),
                   "An agent's name as the command line spells it (`claude`, `codex`, "
                   "`claude-code`, …) or its exact variant name (`Claude`). Matching is the alias "
                   "registry's: case-insensitive and insensitive to `-`/`_`.");
}

// Only `binary` is required, so `{"binary": "goose"}` is admitted without `args`.
Value acp_launch_command_schema() {
  Value args =
      described(type_only("array"), "Arguments passed to the executable (e.g., `[\"acp\"]`)");
  args.push("items", type_only("string"));
  Value properties = Value::object();
  properties
      .push("binary", described(type_only("string"),
                                "Executable to launch (e.g., `opencode` or `/usr/bin/goose`)"))
      .push("args", std::move(args));
  return object_schema("Typed representation of an ACP stdio launch command (binary plus args)",
                       {"binary"}, std::move(properties));
}

// Only `software` is required: `{"software": "codex"}` is admitted, with `latest` advertised as
// its version.
Value config_agent_software_build_schema() {
  Value software = reference("AgentSoftwareSpelling");
  // Draft-07 ignores keywords placed beside a `$ref`, so the reference is wrapped in `allOf` to
  // keep its description effective.
  software = all_of_described(std::move(software), "The software type");
  Value properties = Value::object();
  properties.push("software", std::move(software))
      .push("version",
            described(version_property(),
                      "Version string (e.g., \"latest\", \"1.0.0\", \"sonnet\", \"gpt-5\")"));
  return object_schema("[`AgentSoftwareBuild`] read with the configuration spelling of `software`.",
                       {"software"}, std::move(properties));
}

// Each shape gets its own property set and one required key that sets it apart: `agent`, `type` or
// `software`. For example, `{"software": "claude", "count": 2}` lacks the first two keys, so only
// the third branch admits it. An option common to the shapes has to be added to each of the three
// sets.
Value agent_choice_schema() {
  Value native_properties = Value::object();
  native_properties.push("agent", reference("ConfigAgentSoftwareBuild"))
      .push("model", model_property())
      .push("count", count_property())
      .push("settings", settings_property())
      .push("display_name", types_only({"string", "null"}))
      .push("acp_stdio_launch_command", acp_or_null())
      .push("tier", types_only({"string", "null"}));

  // Key spelling is mixed here: `acpStdioLaunchCommand` is camel case while `display_name` keeps
  // its underscore. `type` is a plain string, not a reference to the spelling definition.
  Value type_script_properties = Value::object();
  type_script_properties.push("type", type_only("string"))
      .push("version", version_property())
      .push("settings", settings_property())
      .push("count", count_property())
      .push("display_name", types_only({"string", "null"}))
      .push("acpStdioLaunchCommand", acp_or_null())
      .push("tier", types_only({"string", "null"}));

  // Everything the native form nests under `agent` is lifted to the top level, so `software`,
  // `version` and `model` are siblings.
  Value flat_properties = Value::object();
  flat_properties.push("software", reference("AgentSoftwareSpelling"))
      .push("version", version_property())
      .push("model", model_property())
      .push("count", count_property())
      .push("settings", settings_property())
      .push("display_name", types_only({"string", "null"}))
      .push("acp_stdio_launch_command", acp_or_null())
      .push("tier", types_only({"string", "null"}));

  // Branch order does not change what `anyOf` admits. It records the order in which the reader
  // tries the forms, so both need to change together.
  Value any_of = Value::array();
  any_of
      .push(object_schema("Native format: `{ \"agent\": { ... }, \"model\": \"...\", ... }`",
                          {"agent"}, std::move(native_properties)))
      .push(object_schema("TypeScript client format: `{ \"type\": \"opencode\", \"version\": "
                          "\"latest\", \"settings\": { \"model\": \"sonnet\" } }`",
                          {"type"}, std::move(type_script_properties)))
      .push(object_schema(
          "Flat configuration-file format: `{ \"software\": \"claude\", \"model\": \"sonnet\", "
          "\"count\": 1 }`.\n\nLast, so a document carrying `agent` or `type` is read as the shape "
          "it names even if it also carries a stray `software` key.",
          {"software"}, std::move(flat_properties)));

  Value out = Value::object();
  out.push("description",
           "One agent selection of a task, read from several JSON forms. The forms are tried in "
           "order (native, TypeScript client, flat configuration file) and the first that reads "
           "wins. This one definition is also the source of the agent choice's schema, so every "
           "shape the reader accepts is admitted by the schema.")
      .push("anyOf", std::move(any_of));
  return out;
}

// ---- Registration with the schema generator ---------------------------------
//
// The schemas above name the definitions they refer to, so the types they
// refer to are registered here before the schema is handed back.

Value AgentSoftwareSpellingSchema::json_schema(SchemaGenerator&) {
  // This fragment refers to no other definition, so the generator has nothing to register.
  return agent_software_spelling_schema();
}

Value AcpLaunchCommandSchema::json_schema(SchemaGenerator&) {
  return acp_launch_command_schema();
}

// The subschema result is discarded because the call is made for its registration. Without it, the
// `$ref` to AgentSoftwareSpelling could point at a definition absent from the finished document.
Value ConfigAgentSoftwareBuildSchema::json_schema(SchemaGenerator& generator) {
  (void)subschema<AgentSoftwareSpelling>(generator);
  return config_agent_software_build_schema();
}

// The native form needs ConfigAgentSoftwareBuild, the flat form AgentSoftwareSpelling, and all
// three forms AcpLaunchCommand. A new reference in agent_choice_schema needs a matching call here.
Value AgentChoiceSchema::json_schema(SchemaGenerator& generator) {
  (void)subschema<ConfigAgentSoftwareBuild>(generator);
  (void)subschema<AgentSoftwareSpelling>(generator);
  (void)subschema<AcpLaunchCommand>(generator);
  return agent_choice_schema();
}

}  // namespace qv_domain_types::agent
