/*
 * Builds the schema of a byte count as an "anyOf" of an unsigned integer and a string; both shapes
 * pass an empty text, so only the union is described.
 */
#include "qv_config_types/data_sources.hpp"

#include "qv_json_schema/type_schema.hpp"
#include "union_schema.hpp"

namespace qv_config_types::data_sources {

qv_json::Value ByteCount::json_schema(qv_json_schema::SchemaGenerator& generator) {
  return detail::union_schema(
      R"(A number of bytes: a bare integer, or digits followed by `B`, `KiB`, `MiB` or `GiB`,
      such as "2MiB".)",
      {{qv_json_schema::subschema<std::uint64_t>(generator), {}},
       {qv_json_schema::subschema<std::string>(generator), {}}});
}

}  // namespace qv_config_types::data_sources
