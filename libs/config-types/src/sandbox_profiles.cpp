#include "qv_config_types/sandbox_profiles.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "qv_json_schema/type_schema.hpp"

namespace qv_config_types::sandbox_profiles {

namespace {

// The [sandbox] keys a profile may not set, in the order they are removed.
constexpr std::array<std::string_view, 2> kSandboxOnlyKeys = {"profile", "sudo"};

// Removes `key` by moving the last property into its place, as an indexed
// map's swap-remove does; the order of a profile's keys depends on it.
void swap_remove(qv_json::Object& properties, std::string_view key) {
  const auto found = std::ranges::find(properties, key, &qv_json::Member::key);
  if (found == properties.end())
    return;
  if (found != properties.end() - 1)
    *found = std::move(properties.back());
  properties.pop_back();
}

}  // namespace

qv_json::Value SandboxProfileBody::json_schema(qv_json_schema::SchemaGenerator& generator) {
  qv_json::Value schema = qv_json_schema::schema_in_place<SandboxProfileFields>(generator);
  qv_json::Object& members = schema.as_object();
  auto properties =
      std::ranges::find(members, std::string_view("properties"), &qv_json::Member::key);
  for (std::string_view key : kSandboxOnlyKeys)
    swap_remove(properties->value.as_object(), key);
  std::erase_if(members,
                [](const qv_json::Member& member) { return member.key == "additionalProperties"; });
  schema.push("additionalProperties", false);
  return schema;
}

}  // namespace qv_config_types::sandbox_profiles
