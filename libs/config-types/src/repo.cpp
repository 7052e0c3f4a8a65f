#include "qv_config_types/repo.hpp"

#include <utility>

#include "qv_json_schema/type_schema.hpp"

namespace qv_config_types::repo {

// The value without data ("all") is gathered into a string alternative; the
// value with data is a table named after it that holds nothing else.
qv_json::Value SupportedAgents::json_schema(qv_json_schema::SchemaGenerator& generator) {
  qv_json::Value one_of = qv_json::Value::array();
  one_of.push(qv_json_schema::string_enum("", {{"all"}}))
      .push(qv_json_schema::schema_in_place<List>(generator));
  qv_json::Value schema = qv_json::Value::object();
  schema.push("oneOf", std::move(one_of));
  return schema;
}

}  // namespace qv_config_types::repo
