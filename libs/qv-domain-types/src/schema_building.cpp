/*
 * Builds JSON Schema fragments as ordered JSON objects. Small fragments are made first, then
 * wrapped or extended by the other builders, each taking its input by value and moving it into the
 * result. The order of the push calls is the order of the keys in the result.
 */
#include "schema_building.hpp"

#include <string>

namespace qv_domain_types::schema {

using qv_json::Value;

Value type_only(std::string_view type) {
  Value out = Value::object();
  out.push("type", type);
  return out;
}

Value types_only(std::initializer_list<std::string_view> types) {
  Value list = Value::array();
  for (std::string_view type : types)
    list.push(Value(type));
  Value out = Value::object();
  out.push("type", std::move(list));
  return out;
}

// Only the pointer is written; the definition must be supplied under the same name by whoever
// assembles the document.
Value reference(std::string_view name) {
  Value out = Value::object();
  out.push("$ref", "#/definitions/" + std::string(name));
  return out;
}

namespace {
// Rebuilds the object because a push adds its key after those already there. Applied twice, the
// later key leads: with_default and then described gives description, default, type.
Value with_first(std::string key, Value first, Value schema) {
  Value out = Value::object();
  out.push(std::move(key), std::move(first));
  for (qv_json::Member& member : schema.as_object()) {
    out.push(std::move(member.key), std::move(member.value));
  }
  return out;
}
}  // namespace

Value described(Value schema, std::string_view description) {
  return with_first("description", Value(description), std::move(schema));
}

Value with_default(Value schema, Value default_value) {
  return with_first("default", std::move(default_value), std::move(schema));
}

// Takes the reference as the sole entry of `allOf`, which admits exactly what the reference alone
// would.
Value all_of_described(Value schema, std::string_view description) {
  Value all_of = Value::array();
  all_of.push(std::move(schema));
  Value out = Value::object();
  out.push("description", description).push("allOf", std::move(all_of));
  return out;
}

// Names in `required` are not checked against `properties`, so a misspelt one would demand a key
// the schema never describes.
Value object_schema(std::string_view description, std::initializer_list<std::string_view> required,
                    Value properties) {
  Value names = Value::array();
  for (std::string_view name : required)
    names.push(Value(name));
  Value out = Value::object();
  out.push("description", description)
      .push("type", "object")
      .push("required", std::move(names))
      .push("properties", std::move(properties));
  return out;
}

// Each choice becomes its own one-value enum so that it can carry a description. The values must
// be distinct, since `oneOf` rejects a string that matches two branches.
Value one_of_strings(std::string_view description, std::initializer_list<Choice> choices) {
  Value one_of = Value::array();
  for (const Choice& choice : choices) {
    Value allowed = Value::array();
    allowed.push(Value(choice.value));
    Value schema = Value::object();
    schema.push("description", choice.description)
        .push("type", "string")
        .push("enum", std::move(allowed));
    one_of.push(std::move(schema));
  }
  Value out = Value::object();
  out.push("description", description).push("oneOf", std::move(one_of));
  return out;
}

}  // namespace qv_domain_types::schema
