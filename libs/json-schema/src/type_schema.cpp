/*
 * Builds the schemas for basic, container, enumeration and record types. A record is gathered by
 * `add()` and `embed()` calls in any order, and `finish()` then consumes the builder and merges
 * everything into one object schema. Texts are normalised with `text_form()` before they are
 * judged empty or written.
 */
#include "qv_json_schema/type_schema.hpp"

#include <algorithm>
#include <utility>

namespace qv_json_schema::detail {

using qv_json::Value;

Value unsigned_integer_schema(std::string_view format) {
  Value out = Value::object();
  out.push("type", "integer").push("format", format).push("minimum", 0.0);
  return out;
}

Value signed_integer_schema(std::string_view format) {
  Value out = Value::object();
  out.push("type", "integer").push("format", format);
  return out;
}

Value number_schema(std::string_view format) {
  Value out = Value::object();
  out.push("type", "number").push("format", format);
  return out;
}

Value array_of(Value items) {
  Value out = Value::object();
  out.push("type", "array").push("items", std::move(items));
  return out;
}

// No property is declared, so `entries` applies to the value under each key.
Value table_of(Value entries) {
  Value out = Value::object();
  out.push("type", "object").push("additionalProperties", std::move(entries));
  return out;
}

Value enumeration_schema(std::string_view text, std::span<const EnumValue> values) {
  // One value with a text is enough to choose the "oneOf" form, which can describe values singly.
  // Otherwise a plain string "enum" says the same more briefly. A text of blanks alone counts as
  // none.
  const bool any_text =
      std::ranges::any_of(values, [](const EnumValue& v) { return !text_form(v.text).empty(); });
  const std::string description = text_form(text);
  if (!any_text)
    return string_enum(description, values);
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const EnumValue& value : values)
    texts.push_back(text_form(value.text));
  // `texts` is complete before any entry is made from it and lives until the call below returns,
  // so an entry may refer to its string without it moving.
  std::vector<EnumValue> formed;
  formed.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    formed.push_back({values[i].spelling, texts[i]});
  return one_of_strings(description, formed);
}

void RecordSchemaBuilder::add(std::string_view key, Value schema, bool required) {
  properties_.push(std::string(key), std::move(schema));
  if (required)
    required_.emplace_back(key);
}

void RecordSchemaBuilder::embed(Value embedded) {
  embedded_.push_back(std::move(embedded));
}

// Embedded records are merged in the order they were added, so on a clash the record's own
// property wins, then the earlier embedded one. Refusing undeclared keys must be written before
// merging, because `flatten()` weighs it against each embedded record and may loosen it.
Value RecordSchemaBuilder::finish() && {
  Value out = Value::object();
  out.push("type", "object");
  if (!required_.empty()) {
    std::ranges::sort(required_);
    Value names = Value::array();
    for (std::string& name : required_)
      names.push(Value(std::move(name)));
    out.push("required", std::move(names));
  }
  out.push("properties", std::move(properties_));
  if (info_.undeclared_keys == UndeclaredKeys::refused)
    out.push("additionalProperties", false);
  for (const Value& embedded : embedded_)
    out = flatten(std::move(out), embedded);
  // The record's own text replaces any an embedded record brought along.
  std::erase_if(out.as_object(),
                [](const qv_json::Member& member) { return member.key == "description"; });
  return with_description(std::move(out), info_.text);
}

}  // namespace qv_json_schema::detail
