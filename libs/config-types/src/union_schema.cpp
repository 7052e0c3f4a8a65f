/*
 * Describes each shape, gathers them in "anyOf" in the order given and describes the whole; the
 * shapes cannot be moved from, as initializer_list elements are const.
 */
#include "union_schema.hpp"

#include "qv_json_schema/generator.hpp"

namespace qv_config_types::detail {

qv_json::Value union_schema(std::string_view text, std::initializer_list<Shape> shapes) {
  qv_json::Value any_of = qv_json::Value::array();
  for (const Shape& shape : shapes)
    any_of.push(qv_json_schema::with_description(shape.schema, shape.text));
  qv_json::Value schema = qv_json::Value::object();
  schema.push("anyOf", std::move(any_of));
  return qv_json_schema::with_description(std::move(schema), text);
}

}  // namespace qv_config_types::detail
