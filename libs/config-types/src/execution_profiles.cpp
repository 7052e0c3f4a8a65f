/*
 * Writes by hand the schema of an open object: no property is listed and "additionalProperties" is
 * true, so any key with any value fits.
 */
#include "qv_config_types/execution_profiles.hpp"

#include "qv_json_schema/generator.hpp"

namespace qv_config_types::execution_profiles {

qv_json::Value RestObjectSchema::json_schema(qv_json_schema::SchemaGenerator&) {
  qv_json::Value schema = qv_json_schema::type_only("object");
  schema.push("additionalProperties", true);
  return qv_json_schema::with_description(std::move(schema),
                                          "The schema of a REST-spelled object: any JSON object.");
}

}  // namespace qv_config_types::execution_profiles
