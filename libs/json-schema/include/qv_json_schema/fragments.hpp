#pragma once
// Small builders for draft-07 schema fragments, shared by the generator and by
// the few schemas written by hand.
//
// Members are written in the order schema generators conventionally use:
// description, default, type, format, enum, anyOf/oneOf/allOf, minimum,
// items, required, properties, additionalProperties, $ref. The order carries
// no meaning to a validator; keeping one order keeps documents reproducible.

#include <initializer_list>
#include <span>
#include <string_view>

#include "qv_json/value.hpp"

namespace qv_json_schema {

// Where definitions live, and how a reference to one starts.
inline constexpr std::string_view kDefinitionsPointer = "#/definitions/";

// {"type": <type>}
[[nodiscard]] qv_json::Value type_only(std::string_view type);
// {"type": [<types>...]}
[[nodiscard]] qv_json::Value types_only(std::initializer_list<std::string_view> types);
// {"$ref": "#/definitions/<name>"}
[[nodiscard]] qv_json::Value reference(std::string_view name);
// `schema` with "description" placed first.
[[nodiscard]] qv_json::Value described(qv_json::Value schema, std::string_view description);
// `schema` with "default" placed first.
[[nodiscard]] qv_json::Value with_default(qv_json::Value schema, qv_json::Value default_value);
// A reference cannot carry siblings in draft-07: {"description": ..., "allOf": [<schema>]}.
[[nodiscard]] qv_json::Value all_of_described(qv_json::Value schema, std::string_view description);
// {"description", "type": "object", "required": [...], "properties": {...}}
[[nodiscard]] qv_json::Value object_schema(std::string_view description,
                                           std::initializer_list<std::string_view> required,
                                           qv_json::Value properties);

// One value of a string enumeration: its spelling and the text that
// describes it (empty when it has none).
struct EnumValue {
  std::string_view spelling;
  std::string_view text = {};
};

// {"description": <description>, "oneOf": [{"description": <text>, "type":
// "string", "enum": [<spelling>]}, ...]}: one alternative per value, in
// order. An empty description or text is left out.
[[nodiscard]] qv_json::Value one_of_strings(std::string_view description,
                                            std::span<const EnumValue> values);
[[nodiscard]] inline qv_json::Value one_of_strings(std::string_view description,
                                                   std::initializer_list<EnumValue> values) {
  return one_of_strings(description, std::span(values.begin(), values.size()));
}

// {"description": <description>, "type": "string", "enum": [<spellings>...]}
// for values without texts of their own. An empty description is left out.
[[nodiscard]] qv_json::Value string_enum(std::string_view description,
                                         std::span<const EnumValue> values);
[[nodiscard]] inline qv_json::Value string_enum(std::string_view description,
                                                std::initializer_list<EnumValue> values) {
  return string_enum(description, std::span(values.begin(), values.size()));
}

}  // namespace qv_json_schema
