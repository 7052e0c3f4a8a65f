#pragma once
// Small builders for the draft-07 schema fragments the domain types publish.
// Keys follow the order schema generators conventionally write them in:
// description, default, type, format, enum, anyOf/oneOf/allOf, minimum, items,
// required, properties, additionalProperties, $ref.

#include <initializer_list>
#include <string_view>

#include "qv_json/value.hpp"

namespace qv_domain_types::schema {

// {"type": <type>}
qv_json::Value type_only(std::string_view type);
// {"type": [<types>...]}
qv_json::Value types_only(std::initializer_list<std::string_view> types);
// {"$ref": "#/definitions/<name>"}
qv_json::Value reference(std::string_view name);
// `schema` with "description" placed first.
qv_json::Value described(qv_json::Value schema, std::string_view description);
// `schema` with "default" placed first.
qv_json::Value with_default(qv_json::Value schema, qv_json::Value default_value);
// A reference cannot carry siblings in draft-07: {"description": ..., "allOf": [<schema>]}.
qv_json::Value all_of_described(qv_json::Value schema, std::string_view description);
// {"description", "type": "object", "required": [...], "properties": {...}}
qv_json::Value object_schema(std::string_view description,
                             std::initializer_list<std::string_view> required,
                             qv_json::Value properties);
// {"type": "string", "enum": [value], "description": <description>} style
// one-value string schemas in a "oneOf", with the whole schema's description.
struct Choice {
  std::string_view value;
  std::string_view description;
};
qv_json::Value one_of_strings(std::string_view description, std::initializer_list<Choice> choices);

}  // namespace qv_domain_types::schema
