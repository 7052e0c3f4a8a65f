/*
 * Compares numbers that may be held as a float or as text, and writes the schemas of three values
 * that take more than one form. Each json_schema hands its shapes to union_schema, which wraps
 * them in "anyOf" in the order listed.
 */
#include "qv_config_types/account_limits.hpp"

#include <bit>

#include "qv_json_schema/type_schema.hpp"
#include "union_schema.hpp"

namespace qv_config_types::account_limits {

using qv_json_schema::subschema;

bool operator==(const ConfigNumberValue& a, const ConfigNumberValue& b) {
  const double* x = std::get_if<double>(&a.value);
  const double* y = std::get_if<double>(&b.value);
  // With a float on both sides the bits decide: a NaN equals an identical NaN, which `==` on
  // doubles would deny, and 0.0 differs from -0.0.
  if (x != nullptr && y != nullptr)
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
  // Reached when at least one side is text. The variant compares which alternative it holds first,
  // so the float 1.0 and the text "1" differ; no text is parsed.
  return a.value == b.value;
}

qv_json::Value ConfigNumberValue::json_schema(qv_json_schema::SchemaGenerator& generator) {
  return detail::union_schema(
      R"(A number as TOML writes it, or as the string the `qv config` command writes.

      Two values compare by the bit pattern of their float, so every value equals itself, a NaN
      included, and equality is a full equivalence relation.)",
      {{subschema<double>(generator), "A TOML integer or float."},
       {subschema<std::string>(generator), R"(A decimal number as text, for example "0.2".)"}});
}

qv_json::Value ConfigDurationValue::json_schema(qv_json_schema::SchemaGenerator& generator) {
  return detail::union_schema(
      "An interval, as whole seconds or in the configuration duration syntax.",
      {{subschema<std::uint64_t>(generator), "Whole seconds."},
       {subschema<std::string>(generator),
        "`45s`, `30m`, `2h`, `1d`, or a bare number of seconds."}});
}

qv_json::Value ConfigFlag::json_schema(qv_json_schema::SchemaGenerator& generator) {
  // The text shape is a reference with a text of its own; the final pass
  // moves it into "allOf" beside that text.
  return detail::union_schema(
      "A boolean as TOML writes it, or as the string the `qv config` command writes.",
      {{subschema<bool>(generator), "The booleans true and false."},
       {subschema<FlagText>(generator), R"(The strings "true" / "false".)"}});
}

}  // namespace qv_config_types::account_limits
