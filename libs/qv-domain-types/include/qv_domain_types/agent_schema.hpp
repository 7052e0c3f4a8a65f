#pragma once
// The agent types as named types of the schema generator, so that a
// configuration record holding one (an execution profile's "agents", say)
// gets a reference to its definition like any declared record:
//
//   struct Profile {
//     std::optional<std::vector<qv_domain_types::agent::AgentChoice>> agents;
//     ...
//   };
//
// Include this header wherever such a record's schema is generated. The
// schemas themselves are those of agent.hpp; they refer to one another by
// definition name, so each type is registered under exactly the name the
// others use: "AgentChoice", "ConfigAgentSoftwareBuild",
// "AgentSoftwareSpelling" and "AcpLaunchCommand". Asking for any of them
// also registers the definitions it refers to.

#include <string_view>

#include "qv_domain_types/agent.hpp"
#include "qv_json_schema/type_schema.hpp"

namespace qv_domain_types::agent {

// One hand-written schema per type: identity, and the schema function that
// registers what the schema refers to.
struct AgentChoiceSchema {
  static constexpr std::string_view schema_identity = "AgentChoice";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};
struct ConfigAgentSoftwareBuildSchema {
  static constexpr std::string_view schema_identity =
      "qv_domain_types::agent::ConfigAgentSoftwareBuild";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};
struct AgentSoftwareSpellingSchema {
  static constexpr std::string_view schema_identity = "AgentSoftwareSpelling";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};
struct AcpLaunchCommandSchema {
  static constexpr std::string_view schema_identity = "qv_domain_types::agent::AcpLaunchCommand";
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator& generator);
};

}  // namespace qv_domain_types::agent

namespace qv_json_schema {

// A member of one of the agent types is a reference to that type's schema.
template <>
struct TypeSchema<qv_domain_types::agent::AgentChoice>
    : TypeSchema<qv_domain_types::agent::AgentChoiceSchema> {};
template <>
struct TypeSchema<qv_domain_types::agent::ConfigAgentSoftwareBuild>
    : TypeSchema<qv_domain_types::agent::ConfigAgentSoftwareBuildSchema> {};
template <>
struct TypeSchema<qv_domain_types::agent::AgentSoftwareSpelling>
    : TypeSchema<qv_domain_types::agent::AgentSoftwareSpellingSchema> {};
template <>
struct TypeSchema<qv_domain_types::agent::AcpLaunchCommand>
    : TypeSchema<qv_domain_types::agent::AcpLaunchCommandSchema> {};

}  // namespace qv_json_schema
