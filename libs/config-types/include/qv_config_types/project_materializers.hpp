/*
 * Pairs the C++ form of one materializer descriptor with the schema data for it, a field tuple
 * tying each configuration key to the member that holds its value.
 */
#pragma once
// [project-materializers.<id>]: the outside executables that speak the
// project materializer protocol, one descriptor per ID. The registry that
// runs them honours descriptors only from trusted layers; the schema is here
// so that a malformed entry makes its layer fail to load.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_json_schema/declare.hpp"

namespace qv_config_types::project_materializers {

struct ProjectMaterializerEntry {
  std::vector<std::string> argv;
  // The initial 0 is no version of the protocol, whose only one so far is 1, so a
  // default-constructed entry names none.
  std::uint32_t protocol_version = 0;
  // Unset and an empty table stay distinct here. The values are arbitrary JSON because their shape
  // is set by each materializer's own schema, not by this one.
  std::optional<std::map<std::string, qv_json::Value, std::less<>>> config;
  // A missing key and an empty list look the same in this member; with either, a plan that needs
  // any capability is refused.
  std::vector<std::string> required_capabilities;

  // Closed, so a misspelt key such as "protocol_version" for "protocol-version" is refused rather
  // than ignored.
  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::project_materializers::ProjectMaterializerEntry",
      "One project materializer descriptor.");
  // The tuple takes pointers to the members above, which must stay declared before it: a static
  // member's initializer sees only what the class has declared so far.
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("argv", &ProjectMaterializerEntry::argv,
                            R"(The program followed by its first arguments. It is started
         directly, never through a shell; its first element is an absolute path or a name looked
         up on `PATH`.)"),
      qv_json_schema::field("protocol-version", &ProjectMaterializerEntry::protocol_version,
                            R"(The version of the materializer protocol the executable
         implements; `1` is the only one so far.)"),
      qv_json_schema::field("config", &ProjectMaterializerEntry::config,
                            R"(The materializer's own settings, any table. They travel with
         every request to it and are checked against the `config_schema` its `describe`
         operation publishes.)",
                            qv_json_schema::Presence::defaulted_in_schema),
      qv_json_schema::field("required-capabilities",
                            &ProjectMaterializerEntry::required_capabilities,
                            R"(The capabilities the materializer may need, in the protocol's
         vocabulary (`network.fetch`, `credentials.repository`, `git.submodules`,
         `build-hooks`); a plan that needs one missing from this list is refused.)",
                            qv_json_schema::Presence::defaulted_in_schema)};
};

}  // namespace qv_config_types::project_materializers
