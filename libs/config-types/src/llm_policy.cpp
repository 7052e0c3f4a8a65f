/*
 * Writes the schemas of two values that each take two shapes: a match field as one string or a
 * list of strings, and a threshold as whole minutes or duration text.
 */
#include "qv_config_types/llm_policy.hpp"

#include "qv_json_schema/type_schema.hpp"
#include "union_schema.hpp"

namespace qv_config_types::llm_policy {

using qv_json_schema::type_only;

qv_json::Value RoutingMatchValue::json_schema(qv_json_schema::SchemaGenerator& generator) {
  return detail::union_schema(
      R"(A routing-rule match field: one value, or a list any element of which may match, such
      as `classification = ["personal", "open-source"]`.)",
      {{qv_json_schema::subschema<std::string>(generator), "A single value."},
       {qv_json_schema::subschema<std::vector<std::string>>(generator), "Any of several values."}});
}

// Both shapes are built in place because each carries a constraint: minutes start at 0, and the
// text must fit kWaitOutThresholdPattern.
qv_json::Value WaitOutThreshold::json_schema(qv_json_schema::SchemaGenerator&) {
  qv_json::Value minutes = type_only("integer");
  minutes.push("minimum", 0.0);
  qv_json::Value duration = type_only("string");
  duration.push("pattern", kWaitOutThresholdPattern);
  return detail::union_schema(R"(Integer minutes, or a duration string such as "15m", "1h30m"
      or "90s".)",
                              {{std::move(minutes), {}}, {std::move(duration), {}}});
}

}  // namespace qv_config_types::llm_policy
