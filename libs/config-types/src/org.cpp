/*
 * Assembles two schemas by hand: a monthly cap that is either a number or a literal, and an
 * escalation table with one reserved key beside freely named ones. The schemas of the member types
 * come from the generator, and the text of the whole is added last.
 */
#include "qv_config_types/org.hpp"

#include <utility>

#include "qv_json_schema/type_schema.hpp"

namespace qv_config_types::org {

using qv_json::Value;
using qv_json_schema::subschema;
using qv_json_schema::with_description;

Value MonthlyUsd::json_schema(qv_json_schema::SchemaGenerator& generator) {
  Value any_of = Value::array();
  any_of.push(with_description(subschema<double>(generator), "A fixed monthly cap in US dollars."))
      .push(with_description(subschema<UnlimitedLiteral>(generator),
                             R"(The literal "unlimited": no cap.)"));
  Value schema = Value::object();
  schema.push("anyOf", std::move(any_of));
  return with_description(std::move(schema),
                          R"(A monthly spend envelope: the literal "unlimited", or a fixed
         amount in US dollars.)");
}

// A key such as `product.decision` falls under "additionalProperties" and must hold a list of
// strings. `default` has the same shape, and is listed as a property so that it can carry its own
// text.
Value OrgEscalation::json_schema(qv_json_schema::SchemaGenerator& generator) {
  using Chain = std::vector<std::string>;
  Value properties = Value::object();
  properties.push("default", with_description(subschema<Chain>(generator),
                                              R"(The reserved fallback chain, asked when a
         category has no chain of its own.)"));
  Value schema = qv_json_schema::type_only("object");
  schema.push("properties", std::move(properties))
      .push("additionalProperties", subschema<Chain>(generator));
  return with_description(std::move(schema),
                          R"(The `[org.escalation]` table: for each request category (such as
         `product.decision`) the ordered list of role ids to ask, plus the reserved `default`
         chain.)");
}

}  // namespace qv_config_types::org
