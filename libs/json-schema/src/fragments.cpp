/*
 * Builds small JSON Schema fragments as `Value` objects and hands each back by value, so calls can
 * be nested. Schemas passed in are consumed: their members are moved into the new object. Member
 * order is deliberate, because text such as a description is put ahead of the keywords it
 * explains. The enum builders share one convention, that an empty text adds no "description"
 * member.
 */
#include "qv_json_schema/fragments.hpp"

#include <string>

namespace qv_json_schema {

using qv_json::Value;

Value type_only(std::string_view type) {
  Value out = Value::object();
  out.push("type", type);
  return out;
}

// The list form of "type": {"string", "null"} gives {"type": ["string", "null"]}, which accepts
// either.
Value types_only(std::initializer_list<std::string_view> types) {
  Value list = Value::array();
  for (std::string_view type : types)
    list.push(Value(type));
  Value out = Value::object();
  out.push("type", std::move(list));
  return out;
}

Value reference(std::string_view name) {
  Value out = Value::object();
  out.push("$ref", std::string(kDefinitionsPointer) + std::string(name));
  return out;
}

namespace {
// There is no insertion at the front, so a new object is started with `key` and the old members
// are moved in behind it in their order. `schema` must be an object.
Value with_first(std::string key, Value first, Value schema) {
  Value out = Value::object();
  out.push(std::move(key), std::move(first));
  for (qv_json::Member& member : schema.as_object()) {
    out.push(std::move(member.key), std::move(member.value));
  }
  return out;
}

// `schema` with "description" first when there is one.
Value maybe_described(Value schema, std::string_view description) {
  if (description.empty())
    return schema;
  return described(std::move(schema), description);
}
}  // namespace

Value described(Value schema, std::string_view description) {
  return with_first("description", Value(description), std::move(schema));
}

Value with_default(Value schema, Value default_value) {
  return with_first("default", std::move(default_value), std::move(schema));
}

// Wraps the schema instead of adding a member to it, so a bare {"$ref": ...} stays alone in its
// object; draft-07 ignores keywords that stand beside "$ref".
Value all_of_described(Value schema, std::string_view description) {
  Value all_of = Value::array();
  all_of.push(std::move(schema));
  Value out = Value::object();
  out.push("description", description).push("allOf", std::move(all_of));
  return out;
}

// "required" is written even when the list is empty, and keeps the caller's order.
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

Value one_of_strings(std::string_view description, std::span<const EnumValue> values) {
  Value one_of = Value::array();
  for (const EnumValue& value : values) {
    // Each value becomes its own one-element "enum", because a plain list of spellings has no
    // place for a text per value.
    Value allowed = Value::array();
    allowed.push(Value(value.spelling));
    Value schema = Value::object();
    schema.push("type", "string").push("enum", std::move(allowed));
    one_of.push(maybe_described(std::move(schema), value.text));
  }
  Value out = Value::object();
  out.push("oneOf", std::move(one_of));
  return maybe_described(std::move(out), description);
}

Value string_enum(std::string_view description, std::span<const EnumValue> values) {
  Value spellings = Value::array();
  for (const EnumValue& value : values)
    spellings.push(Value(value.spelling));
  Value out = Value::object();
  out.push("type", "string").push("enum", std::move(spellings));
  return maybe_described(std::move(out), description);
}

}  // namespace qv_json_schema
